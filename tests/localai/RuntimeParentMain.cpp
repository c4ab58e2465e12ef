// runtime_parent: a program that starts the runtime as the application does, for the tests of how
// the runtime ends when the program that started it is killed.
//
//   runtime_parent <runtime program> <port> <folder>
//
// Starts "<runtime program> serve" on 127.0.0.1:<port> through the local model service and waits
// for its server to answer, from a worker thread that has ended (and is gone from the kernel's tables) before the runtime's process
// number is printed on standard output as one line. Then it waits to be killed. It leaves no core
// file. Exit status 2 when the runtime could not be started.

#include "localai/LocalModelService.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "network/EgressSession.h"
#include "support/EventLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: runtime_parent <runtime program> <port> <folder>\n");
        return 1;
    }
    const QString program = arguments.at(1);
    const QString port = arguments.at(2);
    const QDir folder(arguments.at(3));

    LocalModelService::Environment environment;
    environment.runtimeBaseUrl = QUrl(u"http://127.0.0.1:"_s + port);
    environment.runtimeListenAddress = u"127.0.0.1:"_s + port;
    environment.runtimePlaces = {program};
    environment.dataFolder = folder.filePath(u"data"_s);
    environment.homeFolder = folder.filePath(u"home"_s);
    environment.currentUser = uint(::getuid());
    environment.refreshAtStart = false;
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    LocalModelService service(settings, std::make_shared<EgressSession>(EgressFeature::aiSetup, SensitiveDataSet{}),
                              environment);

    // The worker starts the runtime as the setup's worker does, and ends.
    std::atomic<bool> done = false;
    std::atomic<bool> failed = false;
    std::atomic<pid_t> workerThread = 0;
    std::thread worker([&] {
        workerThread = pid_t(::syscall(SYS_gettid));
        try {
            service.startRuntime(program, {});
            service.waitForServer(60, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "runtime_parent: %s\n", error.what());
            failed = true;
        }
        done = true;
    });
    TestSupport::processEventsUntil([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    if (failed || !service.serveProcess())
        return 2;
    // Gone from the kernel's tables only once the kernel has dealt with its end (and with the
    // children it would have ended with it).
    const QString task = u"/proc/self/task/"_s + QString::number(workerThread.load());
    TestSupport::processEventsUntil([&] { return !QFileInfo::exists(task); }, std::chrono::seconds(60));
    if (QFileInfo::exists(task))
        return 2;

    std::printf("%lld\n", static_cast<long long>(service.serveProcess()->processId()));
    std::fflush(stdout);
    return app.exec();
}
