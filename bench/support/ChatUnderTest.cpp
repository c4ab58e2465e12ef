/*
 * Builds a chat controller around in-memory settings and a fake notification center, and drives it
 * from the calling thread. Settings are filled in before the controller is built, because it is
 * handed the finished store. A turn advances only while the Qt event loop runs, so both runTurn
 * and the destructor pump it until no turn is in flight or their deadline passes.
 */
#include "ChatUnderTest.h"

#include "app/ChatMessage.h"
#include "app/DocumentError.h"
#include "app/MessageStatus.h"
#include "app/SettingsRepository.h"
#include "network/NetworkLedger.h"
#include "platform/notify/FakeNotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>

namespace Bench {

std::shared_ptr<EgressSession> session(EgressFeature feature)
{
    // Created on the first call, shared by later ones and never deleted, so it outlasts every
    // session, even during static destruction.
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    return AppNetwork::makeSession(feature, {}, options);
}

ExtractedDocument SilentImporter::importDocument(const QString& path, qint64, std::stop_token) const
{
    const QString extension = QFileInfo(path).suffix().toLower();
    throw DocumentError::unsupportedType(extension.isEmpty() ? QStringLiteral("unknown") : extension);
}

// Members are built in the order the struct declares them, not the order written here: settings
// and keychain must precede the router, persistence the repository, and permissions speech. An
// empty storeFolder makes the first persistence argument true.
ChatUnderTest::ChatUnderTest(const TextSealer& sealer, const QString& baseURL, const QString& storeFolder,
                             Clock& clock)
    : settings(std::make_shared<InMemorySettingsRepository>()),
      router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(session(EgressFeature::aiModel)),
             std::make_unique<OllamaNativeProvider>(session(EgressFeature::aiModel))),
      persistence(storeFolder.isEmpty(), sealer, storeFolder),
      repository(persistence.mainContext()),
      speech(permissions),
      notifications(std::make_unique<FakeNotificationCenter>())
{
    router.setProofLedger(&proofs);
    router.setSetupSession(session(EgressFeature::aiSetup));
    router.setModelInventoryLookup([](const QString&) { return std::nullopt; });
    settings.setHostedChatEnabled(false);
    settings.setHostedRelayEncrypted(true);
    settings.setHostedRelayStateKnown(true);
    settings.setBaseURLString(baseURL);
    settings.setModel(QStringLiteral("bench"));
    settings.setVoiceOutputEnabled(false);
    chat = std::make_unique<ChatViewModel>(repository, router, settings, speech, tts, importer, notifications, companion,
                                           clock);
    chat->setIsWindowInFront(true);
}

ChatUnderTest::~ChatUnderTest()
{
    chat->stopResponding();
    // The wind-down needs the members alive, so it is awaited before they are destroyed; after ten
    // seconds destruction goes ahead regardless.
    const QDeadlineTimer deadline(std::chrono::seconds(10));
    while (chat->turnsInFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool runTurn(ChatViewModel& chat, const QString& draft)
{
    chat.setDraft(draft);
    chat.send();
    // Taken before the loop runs, so send must already have appended the reply. An empty list
    // gives null, and the result is then false.
    ChatMessage* reply = chat.messages().isEmpty() ? nullptr : chat.messages().last();
    const QDeadlineTimer deadline(std::chrono::minutes(2));
    while ((chat.isResponding() || chat.turnsInFlight() > 0) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return reply && reply->status() == MessageStatus::delivered;
}

}  // namespace Bench
