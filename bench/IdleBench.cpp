// The application at rest as a user leaves it: the real executable started in a home folder of its
// own with onboarding done and nothing happening, in three states: its main window shown with the
// companion's greeting in the empty chat (animated, then with Reduce animation on), and the window
// closed to the tray. The processor time the whole process spends over 10 seconds from 15 seconds
// after the start, read from the kernel's record of the process (all threads), is the iteration's
// time; cpu_percent is the same as a share of one processor (target: 0.5 %). resident_mb is the resident memory 5 seconds after the
// start (target: 60 MB).
//
// The first start of a home folder makes the data key and the store; it runs once untimed. The
// platform is the one of this program's environment (offscreen when none is given); for a display
// server: Xvfb :57 & DISPLAY=:57 openbox & QT_QPA_PLATFORM=xcb DISPLAY=:57 idle_bench. The closed
// window needs the display server and xdotool (it is brought to the front and closed with Ctrl+W),
// and is skipped without them. LUMARET_BENCH_PROGRAM names another build of the program to measure (to compare
// two builds side by side); by default, the one built here.

#include "LaunchedApplication.h"
#include "ProcessFigures.h"

#include "BuildPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr auto startLimit = 30s;
constexpr auto residentAt = 5s;
// The measured span begins 15 seconds after the start: past the start-up's deferred work and the
// text caret's first 10 seconds of blinking, so it is the window at rest as it stays.
constexpr auto idleFrom = 15s;
constexpr auto idleSpan = 10s;

enum class Shown { animated, reducedAnimation, closedToTray };

QString program()
{
    const QString chosen = qEnvironmentVariable("LUMARET_BENCH_PROGRAM");
    return chosen.isEmpty() ? QStringLiteral(LUMARET_PROGRAM) : chosen;
}

// Runs xdotool with `arguments`; its standard output, or nothing when it failed or took too long.
std::optional<QByteArray> xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(10'000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return std::nullopt;
    return run.readAllStandardOutput();
}

// Closes the program's main window (the one titled "Lumaret", not a sheet beside it) as a user
// does: brought to the front, then Ctrl+W on the keyboard; whether the main window no longer
// shows afterwards. The keys go through the keyboard (XTEST), not to the window itself: the window
// is gone by the time the W is released, and a key sent to a window that no longer exists fails.
bool closeMainWindow(qint64 processId)
{
    const QString pid = QString::number(processId);
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                             QStringLiteral("--name"), QStringLiteral("^Lumaret$")};
    const std::optional<QByteArray> found = xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--sync")}
                                                    + search.mid(1));
    const QByteArray window = found ? found->split('\n').value(0).trimmed() : QByteArray();
    if (window.isEmpty()
        || !xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)})
        || !xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+w")}))
        return false;
    // Nothing visible is left: the search finds no window and says so with its exit code.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!xdotool(search))
            return true;
        QThread::msleep(100);
    }
    return false;
}

void BM_IdleMainWindow(benchmark::State& state, Shown shown)
{
    if (shown == Shown::closedToTray && qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb")) {
        state.SkipWithError("closing the window to the tray needs a display server (QT_QPA_PLATFORM=xcb)");
        return;
    }
    // As a user leaves it: the notice of what changed in this version was read and closed.
    QByteArray settings = "showWhatChangedNotice.v1=false\ndidDecideWhatChangedNotice.v1=true\n";
    if (shown == Shown::reducedAnimation)
        settings += "reduceAnimation=true\n";
    Bench::LaunchedApplication application(program(), settings);
    if (const std::optional<std::string> failure = application.firstStart(startLimit)) {
        state.SkipWithError(failure->c_str());
        return;
    }

    double percent = 0;
    double resident = 0;
    for (auto _ : state) {
        if (!application.start()
            || !application.waitForLine(Bench::LaunchedApplication::mainWindowShownLine, startLimit)) {
            state.SkipWithError(("no main window:\n" + application.log().toStdString()).c_str());
            return;
        }
        if (shown == Shown::closedToTray && !closeMainWindow(application.processId())) {
            state.SkipWithError("the main window could not be closed with xdotool");
            return;
        }
        // The resident memory 5 seconds after the start; by then the start-up's deferred work ran.
        const auto untilResident = std::chrono::duration_cast<std::chrono::milliseconds>(residentAt - application.sinceStart());
        if (untilResident > 0ms)
            application.keepReading(untilResident);
        resident += Bench::residentBytes(application.processId());
        const auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(idleFrom - application.sinceStart());
        if (untilIdle > 0ms)
            application.keepReading(untilIdle);

        const double before = Bench::processCpuSeconds(application.processId());
        if (!application.keepReading(idleSpan)) {
            state.SkipWithError(("the application ended while idle:\n" + application.log().toStdString()).c_str());
            return;
        }
        const double spent = Bench::processCpuSeconds(application.processId()) - before;
        if (before < 0 || spent < 0) {
            state.SkipWithError("the processor time of the application could not be read");
            return;
        }
        state.SetIterationTime(spent);
        percent += 100 * spent / std::chrono::duration<double>(idleSpan).count();
        application.stop();
    }
    state.counters["cpu_percent"] = benchmark::Counter(percent, benchmark::Counter::kAvgIterations);
    state.counters["resident_mb"] = benchmark::Counter(resident / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_IdleMainWindow, animated, Shown::animated)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK_CAPTURE(BM_IdleMainWindow, reduced_animation, Shown::reducedAnimation)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK_CAPTURE(BM_IdleMainWindow, closed_to_tray, Shown::closedToTray)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
