#pragma once

#include "SealedFolderFixture.h"

#include "agent/AgentLoop.h"
#include "agent/DesktopActionService.h"
#include "agent/MemoryStore.h"
#include "agent/ScreenGlancing.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"

#include "app/ProviderError.h"
#include "store/InMemoryKeychainService.h"
#include "support/EventLoop.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace AgentTest {

// Web access whose answers the test scripts; records what was asked. It has a built-in search
// service's address unless `builtInSearchOrigin` is empty.
class FakeWeb final : public WebAccessService {
public:
    // The key store made here is separate from the fixture's `keychain` member, and whether a
    // search key exists is answered by `ownKey`, not by what either store holds.
    explicit FakeWeb(std::shared_ptr<SettingsRepository> defaults,
                     QUrl builtInSearchOrigin = QUrl(QStringLiteral("https://search.example")))
        : WebAccessService(std::make_shared<InMemoryKeychainService>(), std::move(defaults),
                           configuration(std::move(builtInSearchOrigin)))
    {
    }
    // Static because it runs while the base class is being constructed, before any member of
    // FakeWeb exists.
    static Configuration configuration(QUrl builtInSearchOrigin)
    {
        Configuration configuration;
        configuration.builtInSearchOrigin = std::move(builtInSearchOrigin);
        return configuration;
    }

    bool hasOwnSearchKey() const override { return ownKey; }
    int builtInSearchesRemaining() const override { return remaining; }
    // The query is recorded before the scripted error is thrown, so a failed search still shows up
    // in `queries`.
    QList<SearchResult> search(const QString& query, std::stop_token) override
    {
        const std::lock_guard lock(mutex);
        queries.append(query);
        if (searchError)
            std::rethrow_exception(searchError);
        return results;
    }
    Page readPage(const QString& url, int limit, std::stop_token) override
    {
        const std::lock_guard lock(mutex);
        reads.append(url);
        // Just the latest limit is kept, while `reads` grows with each call.
        readLimit = limit;
        if (pageError)
            std::rethrow_exception(pageError);
        return page;
    }

    // Held by search and readPage. The two overrides that return `ownKey` and `remaining` don't
    // take it, so set those before a worker starts.
    std::mutex mutex;
    bool ownKey = false;
    int remaining = 40;
    QList<SearchResult> results;
    std::exception_ptr searchError;
    Page page;
    std::exception_ptr pageError;
    QStringList queries;
    QStringList reads;
    int readLimit = 0;
};

// Records each request first, then throws `error` if one is set, so a test can tell an action that
// failed from one that was not attempted. The one `error` serves all three actions.
class FakeDesktop final : public DesktopActionService {
public:
    QString open(const QString& url) override
    {
        opened.append(url);
        if (error)
            std::rethrow_exception(error);
        return u"Opened "_qs + url;
    }
    QString addCalendarEvent(const QString& title, const QDateTime& start, qint64 minutes) override
    {
        events.push_back({title, start, minutes});
        if (error)
            std::rethrow_exception(error);
        return u"Added "_qs + title;
    }
    QString runShortcut(const QString& name, const std::optional<QString>& input, std::stop_token) override
    {
        shortcuts.push_back({name, input});
        if (error)
            std::rethrow_exception(error);
        // An empty `shortcutReply` selects the default text: a shortcut named "x" then answers
        // "Ran x".
        return shortcutReply.isEmpty() ? u"Ran "_qs + name : shortcutReply;
    }

    struct Event {
        QString title;
        QDateTime start;
        qint64 minutes;
    };
    QStringList opened;
    std::vector<Event> events;
    std::vector<std::pair<QString, std::optional<QString>>> shortcuts;
    QString shortcutReply;
    std::exception_ptr error;
};

class FakeGlance final : public QObject, public ScreenGlancing {
public:
    QString glance(std::function<void()> onCaptured, std::stop_token) override
    {
        ++glances;
        // The capture is reported before the error is checked, so a failing glance still runs the
        // callback and still counts in `glances`.
        if (onCaptured)
            onCaptured();
        if (error)
            std::rethrow_exception(error);
        return text;
    }
    QString text = u"Text on screen"_qs;
    std::exception_ptr error;
    std::atomic<int> glances = 0;
};

// Runs `work` on a worker while the main thread serves its hops; gives its result.
template <typename Work>
auto onWorker(Work work, std::stop_source* stop = nullptr) -> decltype(work())
{
    using R = decltype(work());
    // The optional lets the result type do without a default constructor. `work` has to return a
    // value.
    std::optional<R> result;
    std::atomic<bool> done = false;
    // An exception that leaves a thread function ends the process, so `work` has to handle its
    // own; drain catches ProviderError inside its work for this reason.
    std::thread worker([&] {
        result.emplace(work());
        done = true;
    });
    // Joining straight away could deadlock, since the work may be waiting for something the main
    // thread has to run.
    const bool finished = TestSupport::processEventsUntil([&] { return done.load(); });
    // After a timeout the join below still waits for the work to end, so a caller that passes
    // `stop` gives stuck work a way out.
    if (!finished && stop)
        stop->request_stop();
    worker.join();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(finished) << "the worker did not finish in time";
    return std::move(*result);
}

// Everything an agent-loop stream delivered, and the error it ended with.
struct LoopRun {
    QList<AgentLoop::Event> events;
    std::optional<ProviderError> error;

    QList<AgentLoop::Event::Kind> kinds() const
    {
        QList<AgentLoop::Event::Kind> list;
        for (const AgentLoop::Event& event : events)
            list.append(event.kind);
        return list;
    }
};

// Reads a stream to its end on a worker while the main thread serves the loop's hops.
inline LoopRun drain(AsyncStream<AgentLoop::Event>::Consumer stream)
{
    return onWorker([&stream] {
        // Declared outside the try block, so events delivered before an error are kept beside it.
        LoopRun run;
        try {
            while (auto event = stream.next())
                run.events.append(*event);
        } catch (const ProviderError& error) {
            run.error = error;
        }
        return run;
    });
}

// A registry over fakes, a real notes store in a sealed folder, and settings in memory.
class AbilityFixture : public TestSupport::SealedFolderFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the settings, defaults and folder used below are inherited
        // from it.
        SealedFolderFixture::SetUp();
        memory = std::make_unique<MemoryStore>(settings, folder.path());
        web = std::make_unique<FakeWeb>(defaults);
        desktop = std::make_unique<FakeDesktop>();
        glance = std::make_unique<FakeGlance>();
        registry = std::make_unique<ToolRegistry>(settings, *memory, *web, *desktop, glance.get());
        registry->setClock(&clock);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the registry goes before the objects it refers to, and the notes
        // store before the base tears down its folder.
        registry.reset();
        glance.reset();
        desktop.reset();
        web.reset();
        memory.reset();
        SealedFolderFixture::TearDown();
    }

    // Answers every approval with `answer` and records what was asked.
    void answerApprovals(ToolRegistry::ApprovalAnswer answer, bool chatWideToo = true)
    {
        // Builds both handlers from one body; they differ just in the `chatWide` flag they record.
        // The reply is resolved inside the handler, so the waiting call gets its answer without
        // further steps by the test.
        const auto handler = [this, answer](bool chatWide) {
            return [this, answer, chatWide](const AIToolCall& call, const AITool& tool,
                                            const ToolRegistry::PlannedCall&,
                                            MainThread::Reply<ToolRegistry::ApprovalAnswer> reply) {
                asked.push_back({call.name, tool.risk.verb(), chatWide});
                reply.resolve(answer);
            };
        };
        registry->setApprovalHandler(handler(false));
        if (chatWideToo)
            registry->setChatWideApprovalHandler(handler(true));
    }

    AIToolResult run(const QString& name, const QString& arguments, ToolRegistry::TurnContext* context)
    {
        const AIToolCall call{u"call_1"_qs, name, arguments};
        return onWorker([&] { return registry->execute(call, context); });
    }

    static ToolRegistry::TurnContext chatContext(std::optional<QString> chat = u"chat-1"_qs, bool memoryAllowed = true)
    {
        return ToolRegistry::TurnContext(false, std::move(chat), memoryAllowed);
    }

    struct Asked {
        QString name;
        QString verb;
        bool chatWide;
    };

    InMemoryKeychainService keychain;
    std::unique_ptr<MemoryStore> memory;
    std::unique_ptr<FakeWeb> web;
    std::unique_ptr<FakeDesktop> desktop;
    std::unique_ptr<FakeGlance> glance;
    std::unique_ptr<ToolRegistry> registry;
    std::vector<Asked> asked;
};

}  // namespace AgentTest
