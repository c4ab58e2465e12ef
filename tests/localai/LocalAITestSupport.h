#pragma once

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "localai/LocalModelService.h"
#include "network/EgressSession.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace LocalAITest {

// The lines the service wrote to its setup log, in order; safe to write from any thread.
class Breadcrumbs {
public:
    void add(const QString& line)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lines.append(line);
        }
        m_added.notify_all();
    }
    QStringList lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    // Blocks the calling thread (never the main thread, which writes some of the lines) until
    // `line` was written, for at most `limit`; whether it was.
    bool waitFor(const QString& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::unique_lock lock(m_mutex);
        return m_added.wait_for(lock, limit, [&] { return m_lines.contains(line); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    QStringList m_lines;
};

// An environment over `folder` (data folder "data", home folder "home"), a runtime at
// `runtimeBase`, no runtime places, 8 GiB of memory on another processor, unknown free space, a
// listener owned by this user (uid 1000), no login definitions file, no refresh at start and the
// manual `clock`.
inline LocalModelService::Environment environment(const TestSupport::TemporaryFolder& folder, const QUrl& runtimeBase,
                                                  Clock& clock, Breadcrumbs& breadcrumbs)
{
    LocalModelService::Environment e;
    e.physicalMemory = 8ULL << 30;
    e.appleSilicon = false;
    e.runtimeBaseUrl = runtimeBase;
    e.runtimeListenAddress = QStringLiteral("127.0.0.1:") + QString::number(runtimeBase.port());
    e.dataFolder = folder.filePath(QStringLiteral("data"));
    e.homeFolder = folder.filePath(QStringLiteral("home"));
    e.freeSpace = [] { return std::optional<qint64>(); };
    e.currentUser = 1000;
    e.listenerOwner = [] { return std::optional<uint>(1000); };
    // No login definitions file: regular users begin at uid 1000, whatever this computer says.
    e.loginDefinitionsPath = folder.filePath(QStringLiteral("login.defs"));
    e.refreshAtStart = false;
    e.clock = &clock;
    e.release.version = QStringLiteral("0.34.0");
    e.release.executableMember = QStringLiteral("bin/ollama");
    e.release.maximumArchiveBytes = 64LL << 20;
    e.breadcrumb = [&breadcrumbs](const QString& line) { breadcrumbs.add(line); };
    return e;
}

// The settings of one test, in memory.
inline std::unique_ptr<SettingsStore> settings()
{
    return std::make_unique<SettingsStore>(std::make_shared<InMemorySettingsRepository>());
}

// The service's session to the runtime (feature aiSetup, no personal data).
inline std::shared_ptr<EgressSession> session()
{
    return std::make_shared<EgressSession>(EgressFeature::aiSetup, SensitiveDataSet{});
}

// Runs `work` on a worker thread while the main thread's event loop runs (the service hops there
// for its state), and rethrows what the work threw. `stop` is handed to the work.
template <typename Work>
auto onWorker(Work work, std::stop_token stop = {}) -> decltype(work(stop))
{
    using R = decltype(work(stop));
    std::exception_ptr error;
    std::atomic<bool> done = false;
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> value;
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<R>)
                work(stop);
            else
                value.emplace(work(stop));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    TestSupport::processEventsUntil([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    QCoreApplication::processEvents();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        return std::move(*value);
}

}  // namespace LocalAITest
