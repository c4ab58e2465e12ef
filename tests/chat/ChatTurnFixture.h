#pragma once

#include "chat/ChatViewModel.h"
#include "chat/ReplyNotifying.h"
#include "chat/ReplySpeaking.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "companion/CompanionViewModel.h"
#include "app/DocumentError.h"
#include "documents/DocumentImporting.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "providers/AIRequestRouter.h"
#include "store/ConversationRepository.h"
#include "store/InMemoryKeychainService.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/FakeTextSealer.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "system/NotificationService.h"
#include "voice/AudioPermissionService.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ChatTest {

using namespace Qt::StringLiterals;

// Imports nothing: every document is refused as a type it cannot read.
class SilentImporter final : public DocumentImporting {
public:
    ExtractedDocument importDocument(const QString& path, qint64, std::stop_token) const override
    {
        const QString extension = QFileInfo(path).suffix().toLower();
        throw DocumentError::unsupportedType(extension.isEmpty() ? u"unknown"_s : extension);
    }
};

// Records what the controller asked to speak, and speaks until told to stop.
class RecordingSpeaker final : public ReplySpeaking {
public:
    void speak(const QString& markdown, const std::optional<QString>&, double, bool) override
    {
        spoken.append(markdown);
        speaking = true;
    }
    void stop() override
    {
        ++stops;
        speaking = false;
    }
    bool isSpeaking() const override { return speaking; }

    QStringList spoken;
    int stops = 0;
    bool speaking = false;
};

// Records the notifications the controller posted, in order.
class RecordingNotifier final : public ReplyNotifying {
public:
    void notifyReply(const QUuid& conversationID) override { posted.append(u"reply-"_s + conversationID.toString(QUuid::WithoutBraces)); }
    void notifyGhostReply() override { posted.append(u"reply-ghost"_s); }
    void notifyProviderFailure(const QString& message) override { posted.append(u"provider-failure: "_s + message); }

    QStringList posted;
};

// A manual clock whose monotonic reading can also move by a fixed step each time it is read, so
// that a stream's events arrive that far apart as the controller sees them.
class SteppingClock final : public Clock {
public:
    QDateTime now() const override { return m_manual.now(); }
    Instant monotonicNow() const override
    {
        if (const qint64 step = stepMilliseconds.load())
            m_manual.sleepFor(Duration(step));
        return m_manual.monotonicNow();
    }
    // The monotonic reading without stepping.
    Instant peek() const { return m_manual.monotonicNow(); }
    bool sleepFor(Duration duration, std::stop_token token = {}) override { return m_manual.sleepFor(duration, token); }
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) override
    {
        return m_manual.startTimer(after, std::move(fire), repeating);
    }
    void advance(Duration duration) { m_manual.advance(duration); }
    void setNow(const QDateTime& now) { m_manual.setNow(now); }  // moves the wall clock only

    std::atomic<qint64> stepMilliseconds{0};

private:
    mutable ManualClock m_manual;
};

// A session on a ledger that lives for the whole program: a cancelled transfer records its entry
// after the test that started it may have ended.
inline std::shared_ptr<EgressSession> testSession(EgressFeature feature = EgressFeature::aiModel)
{
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    return AppNetwork::makeSession(feature, {}, options);
}

// A chat controller over an in-memory store, a router with its own proof ledger, and a manual
// clock. The model server is the test's own; point the router at it with useServer().
class ChatTurnFixture : public ::testing::Test {
protected:
    ChatTurnFixture()
        : settings(std::make_shared<InMemorySettingsRepository>()),
          router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(testSession()),
                 std::make_unique<OllamaNativeProvider>(testSession())),
          persistence(true, sealer),
          repository(persistence.mainContext(), [this] { return clock.now(); }),
          speech(permissions),
          companion(clock)
    {
        router.setProofLedger(&ledger);
        router.setHostedCredentialSource([] { return u"abc123"_s; });
        router.setSetupSession(testSession(EgressFeature::aiSetup));
        router.setModelInventoryLookup([](const QString&) { return std::nullopt; });
        chat = std::make_unique<ChatViewModel>(repository, router, settings, speech, tts, importer, notifications,
                                               companion, clock);
        chat->setReplySpeaking(&speaker);
        chat->setReplyNotifying(&notifier);
        chat->setIsWindowInFront(true);
    }

    ~ChatTurnFixture() override
    {
        if (chat)
            chat->stopResponding();
        // Let stopped turns wind down before the store and the router go.
        TestSupport::processEventsUntil([this] { return !chat || chat->turnsInFlight() == 0; });
    }

    // Private cloud off: the chat goes to `baseURL` with `model`.
    void useServer(const QString& baseURL, const QString& model = u"llama3"_s)
    {
        settings.setHostedChatEnabled(false);
        settings.setHostedRelayEncrypted(true);
        settings.setHostedRelayStateKnown(true);
        settings.setBaseURLString(baseURL);
        settings.setModel(model);
    }

    // The reply the last turn writes: the newest message.
    ChatMessage* reply() const { return chat->messages().isEmpty() ? nullptr : chat->messages().last(); }

    // The indicator of a message's reply; nothing when it has no entry.
    std::optional<ReplyIndicator> indicatorOf(const QUuid& messageID) const
    {
        const auto found = chat->replyIndicators().constFind(messageID);
        return found == chat->replyIndicators().constEnd() ? std::nullopt : std::optional<ReplyIndicator>(*found);
    }

    bool waitForStatus(ChatMessage* message, MessageStatus status)
    {
        return TestSupport::processEventsUntil([&] { return message->status() == status && chat->turnsInFlight() == 0; });
    }

    TestSupport::FakeTextSealer sealer;
    SteppingClock clock;
    SettingsStore settings;
    InMemoryKeychainService keychain;
    ProofLedger ledger;
    AIRequestRouter router;
    PersistenceController persistence;
    ConversationRepository repository;
    AudioPermissionService permissions;
    SpeechRecognitionService speech;
    TextToSpeechService tts;
    SilentImporter importer;
    NotificationService notifications{std::make_unique<FakeNotificationCenter>()};
    CompanionViewModel companion;
    RecordingSpeaker speaker;
    RecordingNotifier notifier;
    std::unique_ptr<ChatViewModel> chat;
};

}  // namespace ChatTest
