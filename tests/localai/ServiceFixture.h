#pragma once

#include "localai/LocalAITestSupport.h"
#include "support/EventLoop.h"
#include "support/FakeLocalRuntime.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LocalAITest {

using Phase = LocalModelService::Phase;
using Environment = LocalModelService::Environment;

// A phase as one short text, so a list of phases reads well in a failed expectation:
// "downloadingModel(8)", "ready(llama3.2:3b)", "failed(<sentence>)", "notSetUp".
inline std::string phaseText(const Phase& phase)
{
    using Kind = Phase::Kind;
    switch (phase.kind) {
    case Kind::downloadingRuntime:
    case Kind::downloadingModel: {
        std::string text = phase.kind == Kind::downloadingRuntime ? "downloadingRuntime" : "downloadingModel";
        return phase.percent ? text + "(" + std::to_string(*phase.percent) + ")" : text;
    }
    case Kind::ready: return "ready(" + phase.model.toStdString() + ")";
    case Kind::failed: return "failed(" + phase.message.toStdString() + ")";
    case Kind::unknown: return "unknown";
    case Kind::notSetUp: return "notSetUp";
    case Kind::startingRuntime: return "startingRuntime";
    }
    return "?";
}

// A manual clock whose sleeps a test can watch, hold and use to stop the sleeper.
class WatchedClock final : public Clock {
public:
    QDateTime now() const override { return m_base.now(); }
    Instant monotonicNow() const override { return m_base.monotonicNow(); }
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating) override
    {
        return m_base.startTimer(after, std::move(fire), repeating);
    }
    bool sleepFor(Duration duration, std::stop_token token) override
    {
        const int count = ++m_sleeps;
        if (onSleep)
            onSleep(count);
        if (onSleepFor)
            onSleepFor(duration);
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        // Bounded, so that a test whose event never comes fails instead of hanging.
        m_changed.wait_for(lock, token, std::chrono::seconds(20), [this] { return m_open; });
        --m_waiting;
        lock.unlock();
        return m_base.sleepFor(duration, token);
    }

    // Holds every sleeper until open(); sleepers are not held by default.
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int waiting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    int sleeps() const { return m_sleeps.load(); }

    // Run on the sleeper's thread at each sleep, with its count from 1, and with its length.
    std::function<void(int)> onSleep;
    std::function<void(Duration)> onSleepFor;

private:
    ManualClock m_base;
    std::atomic<int> m_sleeps = 0;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

// Sets an environment variable of this process for a scope (the runtime child inherits it).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

// A service over a fake runtime on a free loopback port (started), a temporary data and home
// folder, a manual clock and in-memory settings; every phase the service shows is recorded.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override { runtime.start(); }
    void TearDown() override
    {
        // The service's tasks use it until they end: they end before it goes.
        runtime.releasePulls();
        EXPECT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; },
                                                    std::chrono::seconds(60)));
        if (service)
            service->stopRuntime();
        service.reset();
    }

    // Builds the service; `adjust` changes the test environment first.
    LocalModelService& make(const std::function<void(Environment&)>& adjust = {})
    {
        Environment e = environment(folder, runtime.baseUrl(), clock, breadcrumbs);
        if (adjust)
            adjust(e);
        service = std::make_unique<LocalModelService>(*settings, session(), std::move(e));
        phases.clear();
        QObject::connect(service.get(), &LocalModelService::phaseChanged, service.get(),
                         [this] { phases.push_back(phaseText(service->phase())); });
        return *service;
    }

    // Holds the service's waits on `watched` until the runtime program it started says in its error
    // stream that it listens (the fake runtime writes a warning line then); a real child process
    // needs real time to get there, which a manual clock does not give.
    void holdWaitsUntilTheRuntimeListens(Environment& e, WatchedClock& watched)
    {
        watched.hold();
        e.clock = &watched;
        e.breadcrumb = [this, &watched](const QString& line) {
            breadcrumbs.add(line);
            if (line.startsWith(QStringLiteral("runtime: ")) && line.contains(QStringLiteral("level=WARN")))
                watched.open();
            // The setup ends its runtime and starts another: wait for that one too.
            if (line.startsWith(QStringLiteral("identity key missing under our runtime")))
                watched.hold();
        };
    }

    // Waits until the setup task has delivered its end to the main thread.
    bool waitForSetup() const
    {
        return TestSupport::processEventsUntil([this] { return !service->isSetupRunning(); },
                                               std::chrono::seconds(60));
    }

    // The runtime's identity key under the test's home folder.
    void writeIdentityKey() const
    {
        QDir().mkpath(folder.filePath(QStringLiteral("home/.ollama")));
        QFile key(folder.filePath(QStringLiteral("home/.ollama/id_ed25519")));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    }

    // Whether a line of the setup log begins with `prefix`.
    bool logged(const QString& prefix) const
    {
        const QStringList lines = breadcrumbs.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(prefix); });
    }

    TestSupport::TemporaryFolder folder;
    ManualClock clock;
    Breadcrumbs breadcrumbs;
    TestSupport::FakeLocalRuntime runtime;
    std::unique_ptr<SettingsStore> settings = LocalAITest::settings();
    std::unique_ptr<LocalModelService> service;
    std::vector<std::string> phases;
};

}  // namespace LocalAITest
