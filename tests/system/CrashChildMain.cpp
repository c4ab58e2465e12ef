// A small program that installs the application's crash handler and then ends the way its second
// argument says: "segv" (a write through a null pointer), "abort", "overflow-worker" (a stack
// overflow on a worker thread the application starts), or "exit" (a normal end).
// Usage: crash_child <reports folder> segv|abort|overflow-worker|exit

#include "support/Task.h"
#include "system/CrashHandler.h"

#include <QtCore/QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// This program crashes on purpose, for the application's crash handler to report and then die with
// the signal. Built with AddressSanitizer, it leaves those signals to the handler instead of
// catching them itself (the test's own settings for the sanitizer still apply to everything else).
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0";
}
#endif

namespace {

// Kept out of line so the faulting frame shows in the backtrace. The write is the crash asked for:
// built with UndefinedBehaviorSanitizer, it is not stopped as a null store before it faults.
[[gnu::noinline]] [[gnu::no_sanitize("undefined")]] void writeThroughNull(volatile int* target)
{
    *target = 42;
}

// Recursion without end: every frame keeps a buffer the compiler cannot drop, until the stack runs
// out.
volatile bool s_keepGoing = true;

[[gnu::noinline]] [[gnu::no_sanitize("undefined")]] int recurseForever(int depth)
{
    if (!s_keepGoing)
        return 0;
    volatile char frame[512];
    frame[depth % 512] = char(depth);
    return recurseForever(depth + 1) + frame[(depth + 1) % 512];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: crash_child <reports folder> segv|abort|overflow-worker|exit\n", stderr);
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
    else if (std::strcmp(how, "overflow-worker") == 0) {
        TaskDetail::startThread([] { recurseForever(0); });
        // The worker's crash ends the process.
        for (;;)
            ::pause();
    }
    return 0;
}
