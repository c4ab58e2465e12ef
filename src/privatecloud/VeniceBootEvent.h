#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// An expected run-time event of a deployment's boot; replayed in order the events give RTMR3.
struct VeniceBootEvent {
    QString name;
    // Hex text of the event's data; absent only for "compose-hash" and "instance-id", whose data
    // come from the attestation. An empty text is an event with no data.
    std::optional<QString> payload;

    // The replayed RTMR3 (48 bytes), or nothing when the events cannot be replayed.
    static std::optional<QByteArray> replay(const QList<VeniceBootEvent>& events, QByteArrayView composeHash,
                                            QByteArrayView instanceID);

    friend bool operator==(const VeniceBootEvent&, const VeniceBootEvent&) = default;
};
