#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// What this build knows of the private cloud's expected values. They are build settings, empty by
// default; a build that lacks one cannot verify a private-cloud server and must not say it can.
namespace PrivateCloudPins {

// The names of the settings this build lacks, in a fixed order; empty when the private cloud is
// fully configured. The accepted stacks may come from the built-in list or from lists signed with
// the list-signing key, so one of the two is enough.
QStringList missing();
bool isConfigured();

// The relay's base address as the build gives it; empty when it gives none.
QString relayBaseURL();

}  // namespace PrivateCloudPins
