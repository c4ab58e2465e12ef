// The application's start as a user has it: the real executable started in a home folder of its
// own with onboarding done, timed from the start of the process to the log line of the main
// window's first showing (written once the window has been exposed and painted). The first start of
// a home folder makes the data key and the store; it runs once untimed, so the timed starts are
// the everyday start of a user who has used the application before.
//
// The iteration's time is the time to the line as this program saw it; slowest_ms is the slowest
// start, and logged_ms what the application itself logged as its time since its process began.
//
// The platform is the one of this program's environment (offscreen when none is given); for a
// display server: Xvfb :57 & QT_QPA_PLATFORM=xcb DISPLAY=:57 startup_bench. Target: 250 ms.

#include "LaunchedApplication.h"

#include "BuildPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

constexpr auto startLimit = 30s;

// The milliseconds the application logged in its line ("… 212 ms after …"); -1 when absent.
double loggedMilliseconds(const QString& line)
{
    static const QRegularExpression number(QStringLiteral("(\\d+) ms"));
    const QRegularExpressionMatch match = number.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

void BM_StartToMainWindowShown(benchmark::State& state)
{
    Bench::LaunchedApplication application(QStringLiteral(LUMARET_PROGRAM));
    if (const std::optional<std::string> failure = application.firstStart(startLimit)) {
        state.SkipWithError(failure->c_str());
        return;
    }

    double logged = 0;
    double slowest = 0;
    for (auto _ : state) {
        if (!application.start()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const std::optional<std::chrono::nanoseconds> shown =
            application.waitForLine(Bench::LaunchedApplication::mainWindowShownLine, startLimit);
        if (!shown) {
            state.SkipWithError(("no main window:\n" + application.log().toStdString()).c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(*shown).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds * 1e3);
        logged += loggedMilliseconds(application.matchedLine());
        application.stop();
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["logged_ms"] = benchmark::Counter(logged, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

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
