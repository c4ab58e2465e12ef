/*
 * Writes a crash report from inside a signal handler and then lets the process die of the same
 * signal. `install` does the work that needs Qt or allocation and leaves its results in static
 * buffers; `handleCrash` later reads these and passes a file descriptor down through the small
 * write helpers. The handler is registered last, once path, heading and alternate stack are in
 * place. One atomic thread id decides which thread writes the report when several crash.
 */
#include "system/CrashHandler.h"

#include "support/Constants.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<int, 5> crashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maximumFrames = 128;
// A crash from stack overflow leaves no room on the thread's own stack, so the handler needs
// memory set aside beforehand. The frame array of `writeReport` lives there too.
constexpr std::size_t alternateStackSize = 256 * 1024;

// Written at installation, read by the handler only.
char s_reportPath[4096] = {};
char s_heading[2048] = {};
std::size_t s_headingLength = 0;
alignas(16) char s_alternateStack[alternateStackSize];
// The thread that is writing a report, 0 while none is.
std::atomic<long> s_handlingThread{0};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Async-signal-safe output: whole buffers through write(2), numbers formatted by hand.
void writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        // write may be interrupted before it wrote anything, which is worth another try; any other
        // error drops the rest, as a handler has nobody to report it to. A short write is normal,
        // and the loop goes on behind the bytes already taken.
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= std::size_t(written);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

void writeNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    std::size_t count = 0;
    // Digits come out lowest first, so they fill the buffer from its end: 255 in base 16 stores
    // 'f' in the last place, then 'f' before it, and the last two bytes are written. The body runs
    // before the test so that 0 still gives one digit.
    do {
        const unsigned digit = unsigned(value % base);
        digits[sizeof digits - 1 - count] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
        ++count;
    } while (value != 0 && count < sizeof digits);
    writeAll(fd, digits + sizeof digits - count, count);
}

void writeSigned(int fd, long long value)
{
    if (value < 0) {
        writeText(fd, "-");
        // The most negative value has no positive counterpart, so negating it directly would
        // overflow. Adding 1 first avoids that: -5 becomes -4, then 4, and the final 1 is added as
        // unsigned, giving 5.
        writeNumber(fd, static_cast<unsigned long long>(-(value + 1)) + 1, 10);
    } else {
        writeNumber(fd, static_cast<unsigned long long>(value), 10);
    }
}

// Lets the signal take its default course: the process ends with it, as if nothing had caught it.
[[noreturn]] void dieWith(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A signal is blocked while its own handler runs, so raise would only leave it pending.
    // Unblocking it after the default action is back lets raise end the process right there.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    // A signal raised from user code (kill, raise) that comes back here once more still ends.
    ::_exit(128 + signal);
}

// The time as 2026-12-13T07:30:05Z, computed by hand (the C library's calendar functions may lock).
void writeUtcTime(int fd, long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: -1 second gives day 0
    // and rest -1, which becomes day -1 and rest 86399, that is 23:59:59 on the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    days += 719468;
    // Days now count from 1 March of year 0, in eras of 400 years or 146097 days. Starting years
    // in March puts the leap day last, so month lengths follow one formula. For 1970-01-01 the
    // count is 719468: era 4, day of era 135080, year of era 369, day of year 306, month index 10.
    // That gives day 1 and month 1; January and February belong to the next calendar year, hence
    // 369 + 1600 + 1 = 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const auto twoDigits = [fd](long long value) {
        if (value < 10)
            writeText(fd, "0");
        writeSigned(fd, value);
    };
    writeSigned(fd, year);
    writeText(fd, "-");
    twoDigits(month);
    writeText(fd, "-");
    twoDigits(day);
    writeText(fd, "T");
    twoDigits(rest / 3600);
    writeText(fd, ":");
    twoDigits(rest / 60 % 60);
    writeText(fd, ":");
    twoDigits(rest % 60);
    writeText(fd, "Z");
}

void writeReport(int signal, const siginfo_t* info)
{
    // O_EXCL refuses an existing file, so an earlier report is not overwritten. An empty path
    // makes the open fail as well; then there is no report, but the caller still ends the process
    // with the signal.
    const int fd = ::open(s_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeAll(fd, s_heading, s_headingLength);

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeText(fd, "Crashed at: ");
    writeUtcTime(fd, now.tv_sec);
    writeText(fd, "\nSignal: ");
    writeSigned(fd, signal);
    writeText(fd, " (");
    writeText(fd, signalName(signal));
    writeText(fd, ")\n");
    if (info) {
        writeText(fd, "Code: ");
        writeSigned(fd, info->si_code);
        writeText(fd, "\n");
        // An abort is raised by the program itself and has no faulting address; for the other four
        // signals `si_addr` holds one.
        if (signal != SIGABRT) {
            writeText(fd, "Address: 0x");
            writeNumber(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
            writeText(fd, "\n");
        }
    }
    writeText(fd, "Thread: ");
    writeSigned(fd, ::syscall(SYS_gettid));
    writeText(fd, "\n\nBacktrace:\n");
    void* frames[maximumFrames];
    // The frames go into a fixed array, and the symbols are written straight to the descriptor,
    // because backtrace_symbols would allocate its result.
    const int count = ::backtrace(frames, maximumFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "End of report\n");
    ::fsync(fd);
    ::close(fd);
}

void handleCrash(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const long thread = ::syscall(SYS_gettid);
    // The exchange succeeds only while no thread holds the slot. When it fails, `idle` receives
    // the id of the holder, which tells a crash within this thread's own report from one in
    // another thread. The slot is not given back, since the process ends after the first report.
    long idle = 0;
    if (!s_handlingThread.compare_exchange_strong(idle, thread)) {
        // A crash inside the handler itself: end at once.
        if (idle == thread)
            dieWith(signal);
        // Another thread is writing its report: give it time to finish; the process ends with it.
        for (int wait = 0; wait < 50; ++wait) {
            // Fifty pauses of a tenth of a second, so about 5 seconds at most before this thread
            // ends the process itself.
            timespec pause {0, 100 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        dieWith(signal);
    }
    writeReport(signal, info);
    errno = savedErrno;
    dieWith(signal);
}

bool copyInto(char* target, std::size_t capacity, const QByteArray& text)
{
    // One byte is kept for the closing zero: a target of 4096 takes at most 4095 bytes of text.
    // Text that does not fit is refused whole and the target stays as it was, since a shortened
    // path would name another file.
    if (std::size_t(text.size()) + 1 > capacity)
        return false;
    std::memcpy(target, text.constData(), std::size_t(text.size()));
    target[text.size()] = '\0';
    return true;
}

}  // namespace

QString CrashHandler::reportsDirectory(const QString& applicationSupport)
{
    const QString base = applicationSupport.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : applicationSupport;
    return QDir(base).filePath(QString::fromUtf16(Constants::productWord) + u"/CrashReports"_s);
}

QString CrashHandler::reportFileName(const QDateTime& startedAt, qint64 processId)
{
    return QString::fromUtf16(Constants::productWord) + u'-'
           + startedAt.toUTC().toString(u"yyyy-MM-dd-HHmmss-zzz"_s) + u'-' + QString::number(processId) + u".ips"_s;
}

bool CrashHandler::install(const QString& reportsDirectory, const QString& applicationVersion)
{
    // The folder is private to the user, as every folder the application makes.
    if (OwnerOnlyFolder::make(reportsDirectory) != 0)
        return false;

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    const qint64 processId = QCoreApplication::applicationPid();
    const QString path = QDir(reportsDirectory).absoluteFilePath(reportFileName(startedAt, processId));
    const QString heading = QString::fromUtf16(Constants::productWord) + u" crash report\n"_s
                            + u"Application: "_s + QString::fromUtf16(Constants::displayName) + u' '
                            + (applicationVersion.isEmpty() ? u"?"_s : applicationVersion) + u'\n'
                            + u"Process: "_s + QString::number(processId) + u'\n'
                            + u"Started at: "_s + startedAt.toString(Qt::ISODate) + u'\n';
    if (!copyInto(s_reportPath, sizeof s_reportPath, QFile::encodeName(path))
        || !copyInto(s_heading, sizeof s_heading, heading.toUtf8())) {
        // The path may already be copied when the heading turns out too long; clearing it keeps
        // `reportPath` from naming a file after a failed installation.
        s_reportPath[0] = '\0';
        return false;
    }
    s_headingLength = std::strlen(s_heading);

    // The first backtrace loads the unwinder's library, which allocates: do it now, not at the crash.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t stack {};
    stack.ss_sp = s_alternateStack;
    stack.ss_size = sizeof s_alternateStack;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0)
        return false;

    struct sigaction action {};
    action.sa_sigaction = &handleCrash;
    // SA_SIGINFO selects the handler form that receives the code and address; SA_ONSTACK moves it
    // to the alternate stack, which therefore has to be registered before.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // While one crash signal is handled the others wait, so a second one cannot cut the report short.
    for (const int signal : crashSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : crashSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

QString CrashHandler::reportPath()
{
    return QFile::decodeName(QByteArray(s_reportPath));
}
