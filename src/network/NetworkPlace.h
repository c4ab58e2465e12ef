#pragma once

#include <QtCore/QString>

// Where a host lies, from nearest to farthest.
enum class NetworkPlace {
    thisMac = 0,      // this computer itself
    yourNetwork = 1,  // another address on the local network
    ownService = 2,   // a host of the maker's own domain
    thirdParty = 3,   // anything else, and a missing host
};

// The "Where it goes" column of the network ledger: "This Mac", "Your network", "Zaravel",
// "Third party".
QString label(NetworkPlace place);
