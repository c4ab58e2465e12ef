#pragma once

#include <QtCore/QString>

// Whether a configuration keeps a turn on this computer and the local network.
struct PrivateModeVerdict {
    enum class Kind {
        staysLocal,      // the turn stays on this computer or the local network
        leavesNetwork,   // the turn would leave them (a public host, an unreadable URL, the private cloud)
        modelNotListed,  // the local server lists models but not the configured one
        cloudModel,      // the local server only relays the model to its maker's cloud (model)
    };

    Kind kind = Kind::leavesNetwork;
    QString model;

    static PrivateModeVerdict staysLocal() { return {Kind::staysLocal, {}}; }
    static PrivateModeVerdict leavesNetwork() { return {Kind::leavesNetwork, {}}; }
    static PrivateModeVerdict modelNotListed() { return {Kind::modelNotListed, {}}; }
    static PrivateModeVerdict cloudModel(QString model) { return {Kind::cloudModel, std::move(model)}; }

    friend bool operator==(const PrivateModeVerdict&, const PrivateModeVerdict&) = default;
};
