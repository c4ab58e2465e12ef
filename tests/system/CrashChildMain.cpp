// A small program that installs the application's crash handler and then ends the way its second
// argument says: "segv" (a write through a null pointer), "abort", or "exit" (a normal end).
// Usage: crash_child <reports folder> segv|abort|exit

#include "system/CrashHandler.h"

#include <QtCore/QCoreApplication>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Kept out of line so the faulting frame shows in the backtrace.
[[gnu::noinline]] void writeThroughNull(volatile int* target)
{
    *target = 42;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: crash_child <reports folder> segv|abort|exit\n", stderr);
        return 2;
    }
    // The crash must not leave a core file in the test's folder.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication application(argc, argv);
    if (!CrashHandler::install(QString::fromLocal8Bit(argv[1]), QStringLiteral("9.8.7")))
        return 3;
    std::printf("%s\n", CrashHandler::reportPath().toLocal8Bit().constData());
    std::fflush(stdout);

    const char* how = argv[2];
    if (std::strcmp(how, "segv") == 0) {
        // Read through a volatile, so that an optimised build writes through a pointer it cannot
        // know, as a faulty program would, instead of compiling a known null write of its own.
        int* volatile nowhere = nullptr;
        writeThroughNull(nowhere);
    }
    else if (std::strcmp(how, "abort") == 0)
        std::abort();
    return 0;
}
