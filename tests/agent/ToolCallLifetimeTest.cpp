// A turn's tool call runs on a worker while the main thread may destroy the registry and the
// services it was built over (the chat controller or the application going away mid-turn). The
// call must finish on services that stay alive until it is done, and never reach the registry
// object from the worker.

#include "AbilityFixture.h"

#include "agent/AgentLoop.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessError.h"
#include "app/ProviderError.h"
#include "network/EgressSession.h"
#include "providers/AIProvider.h"
#include "store/KeychainServicing.h"
#include "support/Cancellation.h"
#include "support/EventLoop.h"
#include "support/HeldProvider.h"
#include "support/MainThreadDeleter.h"
#include "support/WorkerGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using AgentTest::LoopRun;
using Kind = AgentLoop::Event::Kind;

namespace {

using Gate = TestSupport::WorkerGate;
using ServiceLife = TestSupport::ObjectLife;

// Web access whose page reads wait at the gate and then fail; searches answer at once.
class HeldWeb final : public WebAccessService {
public:
    HeldWeb(std::shared_ptr<SettingsRepository> defaults, std::shared_ptr<ServiceLife> life, Gate& gate)
        : WebAccessService(std::make_shared<InMemoryKeychainService>(), std::move(defaults)), m_life(std::move(life)), m_gate(&gate)
    {
    }
    ~HeldWeb() override
    {
        m_life->destroyedDuringACall = m_life->callsInside.load() > 0;
        m_life->destroyedOnMainThread = MainThread::isCurrent();
        m_life->destroyed = true;
    }

    bool hasOwnSearchKey() const override { return true; }
    QList<SearchResult> search(const QString&, std::stop_token) override
    {
        const std::shared_ptr<ServiceLife> life = m_life;
        ++life->callsInside;
        QList<SearchResult> hits{{u"Tides today"_s, u"https://tides.example/today"_s, u"High water at noon."_s, {}}};
        --life->callsInside;
        return hits;
    }
    Page readPage(const QString&, int, std::stop_token) override
    {
        // Copied first: the call must not depend on this object once it waits.
        const std::shared_ptr<ServiceLife> life = m_life;
        Gate* gate = m_gate;
        ++life->callsInside;
        gate->enterAndWait();
        --life->callsInside;
        throw WebAccessError::unreadablePage();
    }

private:
    std::shared_ptr<ServiceLife> m_life;
    Gate* m_gate;
};

// Web access whose main-thread count of the day's built-in searches notes whether the settings that
// hold the count are still alive, and reads them only then.
class CountingWeb final : public WebAccessService {
public:
    CountingWeb(const std::shared_ptr<InMemorySettingsRepository>& defaults, Configuration configuration,
                std::atomic<int>& countsOnGoneSettings)
        : WebAccessService(std::make_shared<InMemoryKeychainService>(), defaults, std::move(configuration)),
          m_watch(defaults), m_countsOnGoneSettings(&countsOnGoneSettings)
    {
    }
    int builtInSearchesRemaining() const override
    {
        if (m_watch.expired()) {
            ++*m_countsOnGoneSettings;
            return 0;
        }
        return WebAccessService::builtInSearchesRemaining();
    }

private:
    std::weak_ptr<InMemorySettingsRepository> m_watch;
    std::atomic<int>* m_countsOnGoneSettings;
};

// Answers the first request with `firstRound` and every later one with a short final text.
class TwoRoundProvider final : public AIProvider {
public:
    explicit TwoRoundProvider(QList<AIToolCall> firstRound) : m_firstRound(std::move(firstRound)) {}
    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
        {
            const std::lock_guard lock(m_mutex);
            producer.yield(m_sent++ == 0 ? AIStreamEvent::toolCalls(m_firstRound) : AIStreamEvent::text(u"Done."_s));
        }
        producer.finish();
        return std::move(consumer);
    }

private:
    std::mutex m_mutex;
    QList<AIToolCall> m_firstRound;
    int m_sent = 0;
};

const QString typedPage = u"https://tides.example/today"_s;

AIToolCall readCall(const QString& id)
{
    return AIToolCall{id, u"read_web_page"_s, uR"({"url":"https://tides.example/today"})"_s};
}

AIToolCall searchCall(const QString& id)
{
    return AIToolCall{id, u"search_web"_s, uR"({"query":"tides"})"_s};
}

class ToolCallLifetimeTest : public TestSupport::SealedFolderFixture {
protected:
    void SetUp() override
    {
        SealedFolderFixture::SetUp();
        life = std::make_shared<ServiceLife>();
        memory = std::make_unique<MemoryStore>(settings, folder.path());
        // Shared as the application shares them: deleted on the main thread by the last owner.
        web = std::shared_ptr<HeldWeb>(new HeldWeb(defaults, life, gate), MainThreadDeleter());
        desktop = std::shared_ptr<AgentTest::FakeDesktop>(new AgentTest::FakeDesktop, MainThreadDeleter());
        glance = std::shared_ptr<AgentTest::FakeGlance>(new AgentTest::FakeGlance, MainThreadDeleter());
        registry = std::make_unique<ToolRegistry>(settings, *memory, web, desktop, glance);
    }
    void TearDown() override
    {
        gate.open();
        ownerGoes();
        SealedFolderFixture::TearDown();
    }

    // What the application does when it goes away: the registry first, then the services.
    void ownerGoes()
    {
        registry.reset();
        web.reset();
        desktop.reset();
        glance.reset();
        memory.reset();
    }

    // Runs a turn whose first round makes `calls`; once `paused` holds, the owner goes and
    // `resume` lets the turn go on.
    LoopRun runWhileOwnerGoes(const QList<AIToolCall>& calls, const std::function<bool()>& paused,
                              const std::function<void()>& resume)
    {
        auto provider = std::make_shared<TwoRoundProvider>(calls);
        AgentLoop::Arguments arguments;
        AIMessage user;
        user.content = u"What does "_s + typedPage + u" say about the tides?"_s;
        arguments.messages = {user};
        arguments.tools = {*ToolRegistry::toolNamed(u"search_web"_s), *ToolRegistry::toolNamed(u"read_web_page"_s)};
        arguments.chatID = u"chat-1"_s;
        auto stream = AgentLoop(provider, registry.get()).run(arguments);

        LoopRun run;
        std::atomic<bool> done = false;
        std::thread reader([&] {
            try {
                while (auto event = stream.next())
                    run.events.append(*event);
            } catch (const ProviderError& error) {
                run.error = error;
            }
            done = true;
        });
        const bool reachedPause = TestSupport::processEventsUntil([&] { return paused() || done.load(); });
        ownerGoes();
        resume();
        const bool finished = TestSupport::processEventsUntil([&] { return done.load(); });
        if (!finished)
            gate.open();
        reader.join();
        EXPECT_TRUE(reachedPause && finished) << "the turn did not pause and finish";
        // The services go once the turn lets go of them, on the main thread.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return life->destroyed.load(); }));
        return run;
    }

    static std::vector<AIToolResult> results(const LoopRun& run)
    {
        std::vector<AIToolResult> found;
        for (const AgentLoop::Event& event : run.events) {
            if (event.kind == Kind::toolFinished)
                found.push_back(event.result);
        }
        return found;
    }

    void expectServiceOutlivedTheCall() const
    {
        EXPECT_TRUE(life->destroyed);
        EXPECT_FALSE(life->destroyedDuringACall) << "the web service was destroyed under a running call";
        EXPECT_TRUE(life->destroyedOnMainThread);
    }

    Gate gate;
    std::shared_ptr<ServiceLife> life;
    std::unique_ptr<MemoryStore> memory;
    std::shared_ptr<HeldWeb> web;
    std::shared_ptr<AgentTest::FakeDesktop> desktop;
    std::shared_ptr<AgentTest::FakeGlance> glance;
    std::unique_ptr<ToolRegistry> registry;
};

TEST_F(ToolCallLifetimeTest, ACallRunningWhenTheOwnerGoesFinishesAndLaterCallsAreRefused)
{
    const LoopRun run = runWhileOwnerGoes({readCall(u"c1"_s), readCall(u"c2"_s)}, [this] { return gate.entered(); },
                                          [this] { gate.open(); });

    EXPECT_FALSE(run.error);
    const std::vector<AIToolResult> found = results(run);
    ASSERT_EQ(found.size(), 2u);
    // The page error comes back; with the registry gone, no search is offered in its place.
    EXPECT_EQ(found[0].callID, u"c1"_s);
    EXPECT_EQ(found[0].content, u"Error: "_s + WebAccessError::unreadablePage().message());
    EXPECT_EQ(found[1].callID, u"c2"_s);
    EXPECT_EQ(found[1].content, u"Error: That didn't work."_s);
    ASSERT_FALSE(run.events.isEmpty());
    EXPECT_EQ(run.events.back(), AgentLoop::Event::textPiece(u"Done."_s));
    expectServiceOutlivedTheCall();
}

TEST_F(ToolCallLifetimeTest, ACallApprovedAfterTheOwnerWentRunsOnTheServicesItWasGiven)
{
    std::optional<MainThread::Reply<ToolRegistry::ApprovalAnswer>> held;
    registry->setApprovalHandler([&held](const AIToolCall&, const AITool&, const ToolRegistry::PlannedCall&,
                                         MainThread::Reply<ToolRegistry::ApprovalAnswer> reply) { held = reply; });

    const LoopRun run = runWhileOwnerGoes({searchCall(u"c1"_s), searchCall(u"c2"_s)},
                                          [&held] { return held.has_value(); },
                                          [&held] { held->resolve(ToolRegistry::ApprovalAnswer::allowedOnce); });

    EXPECT_FALSE(run.error);
    const std::vector<AIToolResult> found = results(run);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].isError) << found[0].content.toStdString();
    EXPECT_TRUE(found[0].content.contains(u"High water at noon."_s)) << found[0].content.toStdString();
    EXPECT_EQ(found[1].content, u"Error: That didn't work."_s);
    expectServiceOutlivedTheCall();
}

// A keychain whose reads wait at the gate (once it is open they pass) and answer with a stored key.
class HeldKeychain final : public KeychainServicing {
public:
    HeldKeychain(std::shared_ptr<ServiceLife> life, Gate& gate) : m_life(std::move(life)), m_gate(&gate) {}
    ~HeldKeychain() override
    {
        m_life->destroyedDuringACall = m_life->callsInside.load() > 0;
        m_life->destroyed = true;
    }

    void save(const QString&, const QString&) override {}
    std::optional<QString> read(const QString&) override
    {
        const std::shared_ptr<ServiceLife> life = m_life;
        Gate* gate = m_gate;
        ++life->callsInside;
        gate->enterAndWait();
        std::optional<QString> key = m_key;
        --life->callsInside;
        return key;
    }
    void deleteItem(const QString&) override {}
    int deleteAll() override { return 0; }

private:
    std::shared_ptr<ServiceLife> m_life;
    Gate* m_gate;
    std::optional<QString> m_key = u"own-search-key"_s;
};

// The web service reads the user's search key on the turn's worker, twice in a search with the
// user's own key; the application, which owns the keychain, may go meanwhile.
TEST(WorkerHandleLifetimeTest, ASearchRunningWhenTheOwnerGoesReadsItsKeyFromALiveKeychain)
{
    Gate gate;
    auto life = std::make_shared<ServiceLife>();
    auto keychain = std::make_shared<HeldKeychain>(life, gate);
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    WebAccessService::Configuration configuration;
    configuration.session = std::make_shared<EgressSession>(EgressFeature::webSearch, SensitiveDataSet{},
                                                            EgressSession::Options{});
    auto web = std::shared_ptr<WebAccessService>(new WebAccessService(keychain, defaults, configuration),
                                                 MainThreadDeleter());
    std::stop_source stop;
    std::atomic<bool> cancelled = false;
    std::thread worker([held = web, token = stop.get_token(), &cancelled]() mutable {
        try {
            held->search(u"tides"_s, token);
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (...) {
        }
        held.reset();
    });
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    // The owner lets go of both while the search waits in its first read. The search is stopped, so
    // that once it has read the key again it makes no request.
    web.reset();
    keychain.reset();
    stop.request_stop();
    gate.open();
    worker.join();

    EXPECT_TRUE(entered);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return life->destroyed.load(); }));
    EXPECT_FALSE(life->destroyedDuringACall) << "the keychain was destroyed under a running read";
}

// A built-in search counts the day's searches in the settings on the main thread. The application,
// which owns those settings, may let go of them and of the service before that call runs there.
TEST(WorkerHandleLifetimeTest, ABuiltInSearchWhoseOwnerGoesCountsInSettingsThatStayAlive)
{
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    WebAccessService::Configuration configuration;
    configuration.builtInSearchOrigin = QUrl();  // not configured: the search ends once it has counted
    std::atomic<int> countsOnGoneSettings = 0;
    auto web = std::shared_ptr<WebAccessService>(new CountingWeb(defaults, configuration, countsOnGoneSettings),
                                                 MainThreadDeleter());
    std::atomic<bool> done = false;
    std::optional<WebAccessError::Kind> failure;
    // The main thread answers the worker's call only once the owner has let go below.
    std::thread worker([held = web, &done, &failure]() mutable {
        try {
            held->search(u"tides"_s);
        } catch (const WebAccessError& error) {
            failure = error.kind();
        } catch (...) {
        }
        held.reset();
        done = true;
    });

    web.reset();
    defaults.reset();
    const bool finished = TestSupport::processEventsUntil([&] { return done.load(); });
    worker.join();

    EXPECT_TRUE(finished);
    EXPECT_EQ(countsOnGoneSettings.load(), 0) << "the count was read from settings the owner had let go";
    EXPECT_EQ(failure, WebAccessError::Kind::builtInSearchNotConfigured);
}

// The loop's worker holds its provider: the owner may let go while a request runs.
TEST(WorkerHandleLifetimeTest, ALoopWhoseOwnerLetsGoOfTheProviderMidRequestFinishesOnIt)
{
    Gate gate;
    auto life = std::make_shared<ServiceLife>();
    auto provider = std::make_shared<TestSupport::HeldProvider>(life, gate, u"Done."_s);
    AgentLoop::Arguments arguments;
    AIMessage user;
    user.content = u"Hello"_s;
    arguments.messages = {user};
    auto stream = AgentLoop(provider, static_cast<ToolRegistry*>(nullptr)).run(arguments);
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    provider.reset();
    gate.open();
    const LoopRun run = AgentTest::drain(std::move(stream));

    EXPECT_TRUE(entered);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.events, QList<AgentLoop::Event>{AgentLoop::Event::textPiece(u"Done."_s)});
    // The worker lets go of it once it has returned.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return life->destroyed.load(); }));
    EXPECT_FALSE(life->destroyedDuringACall) << "the provider was destroyed under a running request";
}

}  // namespace
