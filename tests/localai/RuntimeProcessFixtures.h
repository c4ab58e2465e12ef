#pragma once

// What the tests of the runtime as a program share: executables they write, free ports, one
// service over a temporary folder, work on a worker thread, and processes they look at.

#include "LocalAITestSupport.h"

#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessHandle.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include <sys/stat.h>

namespace LocalAIProcessTest {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Writes an executable file (mode 0755) at `path`, creating its folders.
inline QString writeExecutable(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("the test could not write an executable");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

inline int freePort()
{
    TestSupport::LoopbackHttpServer probe;
    probe.start();
    const int port = probe.port();
    probe.stop();
    return port;
}

// Whether any process of the group `group` is still alive (zombies do not count).
inline bool groupHasLiveMembers(pid_t group)
{
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        entry.toInt(&isNumber);
        if (!isNumber)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid pgrp ...": the name may hold spaces, so read after its last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            return true;
    }
    return false;
}

// One service over a temporary folder, with a manual clock, its breadcrumbs and its log.
struct ServiceFixture {
    explicit ServiceFixture(const QUrl& runtimeBase = QUrl(u"http://127.0.0.1:9"_s),
                            const std::function<void(LocalModelService::Environment&)>& adjust = {})
    {
        LocalModelService::Environment environment =
            LocalAITest::environment(folder, runtimeBase, clock, breadcrumbs);
        if (adjust)
            adjust(environment);
        service = std::make_unique<LocalModelService>(*settings, LocalAITest::session(), environment);
    }
    ~ServiceFixture()
    {
        if (service)
            service->stopRuntime(0ms);
    }

    TestSupport::TemporaryFolder folder;
    ManualClock clock;
    LocalAITest::Breadcrumbs breadcrumbs;
    LogCapture log;
    std::unique_ptr<SettingsStore> settings = LocalAITest::settings();
    std::unique_ptr<LocalModelService> service;
};

template <typename Work>
std::exception_ptr errorOf(Work work, std::stop_token stop = {})
{
    try {
        LocalAITest::onWorker(work, stop);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A process of the test's, killed when the test is done with it.
class TestProcess : public ProcessHandle {
public:
    using ProcessHandle::ProcessHandle;
    ~TestProcess() { signal(SIGKILL); }
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;
};

}  // namespace LocalAIProcessTest
