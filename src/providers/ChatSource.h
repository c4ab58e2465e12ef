#pragma once

#include <QtCore/QString>

// Where the next reply runs.
struct ChatSource {
    enum class Kind {
        zaravelCloud,   // the private cloud
        customCloud,    // the user's own AI service off this computer and the local network (host)
        ollamaCloud,    // a cloud model offered through a model server nearby (model)
        thisMac,        // a model server on this computer (model)
        network,        // a model server elsewhere on the local network (host, model)
        notConfigured,  // nothing usable is configured
    };

    Kind kind = Kind::notConfigured;
    QString host;   // as displayed
    QString model;

    static ChatSource zaravelCloud() { return {Kind::zaravelCloud, {}, {}}; }
    static ChatSource customCloud(QString host) { return {Kind::customCloud, std::move(host), {}}; }
    static ChatSource ollamaCloud(QString model) { return {Kind::ollamaCloud, {}, std::move(model)}; }
    static ChatSource thisMac(QString model) { return {Kind::thisMac, {}, std::move(model)}; }
    static ChatSource network(QString host, QString model) { return {Kind::network, std::move(host), std::move(model)}; }
    static ChatSource notConfigured() { return {}; }

    friend bool operator==(const ChatSource&, const ChatSource&) = default;
};
