/*
 * Recomputes the value that RTMR3 should hold after a deployment's boot, so that a caller can
 * compare it with the register in a quote. The input is checked first, then the events are folded
 * in list order into a register that starts as 48 zero bytes. Any event or size that breaks the
 * rules ends the replay with no value, never with a partly built one.
 */
#include "VeniceBootEvent.h"

#include "PEMCertificates.h"

#include "support/crypto/Crypto.h"

namespace {

const QString composeHashName = QStringLiteral("compose-hash");
const QString instanceIDName = QStringLiteral("instance-id");

constexpr qsizetype composeHashBytes = 32;
constexpr qsizetype instanceIDBytes = 20;
constexpr qsizetype registerBytes = 48;

// The event type of a deployment's run-time events, as the event log writes it (little-endian).
constexpr char runtimeEventType[] = {'\x01', '\x00', '\x00', '\x08'};

}  // namespace

std::optional<QByteArray> VeniceBootEvent::replay(const QList<VeniceBootEvent>& events, QByteArrayView composeHash,
                                                  QByteArrayView instanceID)
{
    if (events.isEmpty())
        return std::nullopt;
    if (composeHash.size() != composeHashBytes || instanceID.size() != instanceIDBytes)
        return std::nullopt;
    qsizetype composeHashEvents = 0;
    qsizetype instanceIDEvents = 0;
    for (const VeniceBootEvent& event : events) {
        if (event.name == composeHashName)
            ++composeHashEvents;
        else if (event.name == instanceIDName)
            ++instanceIDEvents;
    }
    // Each reserved event must enter the register exactly once. Without a "compose-hash" event,
    // the result would be the same for every configuration.
    if (composeHashEvents != 1 || instanceIDEvents != 1)
        return std::nullopt;

    QByteArray rtmr3(registerBytes, '\0');
    for (const VeniceBootEvent& event : events) {
        // The colon separates the fields of a record, so a name must not hold one: name "a:b" with
        // data "c" and name "a" with data "b:c" would hash the same bytes.
        if (event.name.isEmpty() || event.name.contains(QLatin1Char(':')))
            return std::nullopt;
        const bool reserved = event.name == composeHashName || event.name == instanceIDName;
        QByteArray data;
        if (!event.payload) {
            // Only the two reserved events take their data from the attestation itself.
            if (!reserved)
                return std::nullopt;
            data = (event.name == composeHashName ? composeHash : instanceID).toByteArray();
        } else {
            if (reserved)
                return std::nullopt;
            std::optional<QByteArray> decoded = dataFromHex(*event.payload);
            if (!decoded)
                return std::nullopt;
            data = std::move(*decoded);
        }

        QByteArray record;
        const QByteArray name = event.name.toUtf8();
        // Four type bytes, two colons, the name and the data: a "compose-hash" record takes 4 + 2
        // + 12 + 32 = 50 bytes.
        record.reserve(qsizetype(sizeof runtimeEventType) + 2 + name.size() + data.size());
        record.append(runtimeEventType, qsizetype(sizeof runtimeEventType));
        record.append(':');
        record.append(name);
        record.append(':');
        record.append(data);
        const QByteArray digest = Crypto::sha384(record);

        // The register's extension rule: the new value is the digest of the old one and the event's.
        rtmr3 = Crypto::sha384(rtmr3 + digest);
    }
    return rtmr3;
}
