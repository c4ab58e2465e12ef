#pragma once

#include "providers/AIProvider.h"

#include "app/ProviderError.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "support/Clock.h"
#include "support/LogCapture.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace ProviderTest {

// A session of the tests' own on a ledger that lives for the whole program: a transfer that was
// cancelled records its entry after the test that started it may have ended.
inline std::shared_ptr<EgressSession> testSession(EgressFeature feature = EgressFeature::aiModel, Clock* clock = nullptr)
{
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    options.clock = clock;
    return AppNetwork::makeSession(feature, {}, options);
}

// Everything a reply stream delivered, and the error it ended with.
struct Collected {
    QList<AIStreamEvent> events;
    std::optional<ProviderError> error;
    QString text() const
    {
        QString all;
        for (const AIStreamEvent& event : events) {
            if (event.kind() == AIStreamEvent::Kind::text)
                all += event.textPiece();
        }
        return all;
    }
};

inline Collected collect(AIEventStream& stream)
{
    Collected collected;
    try {
        while (auto event = stream.next())
            collected.events.append(*event);
    } catch (const ProviderError& error) {
        collected.error = error;
    }
    return collected;
}

// Runs `call` and returns the ProviderError it threw; fails the test when it threw none.
template <typename Call>
std::optional<ProviderError> thrownBy(Call call)
{
    try {
        call();
    } catch (const ProviderError& error) {
        return error;
    }
    ADD_FAILURE() << "no ProviderError was thrown";
    return std::nullopt;
}

inline QJsonDocument json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)); }

// The JSON document of the golden file `name` in the tests' data folder; a failure of the test when
// it is missing or unreadable.
QJsonDocument golden(const QString& name);

using ::LogCapture;

}  // namespace ProviderTest
