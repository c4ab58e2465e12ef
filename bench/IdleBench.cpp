// The application at rest as a user leaves it: the real executable started in a home folder of its
// own with onboarding done, its main window shown with the companion's greeting in the empty chat,
// and nothing happening. The processor time the whole process spends over 10 seconds, read from
// the kernel's record of the process (all threads), is the iteration's time; cpu_percent is the
// same as a share of one processor (target: 0.5 %). resident_mb is the resident memory 5 seconds
// after the start (target: 60 MB).
//
// The first start of a home folder makes the data key and the store; it runs once untimed. The
// platform is the one of this program's environment (offscreen when none is given); for a display
// server: Xvfb :57 & QT_QPA_PLATFORM=xcb DISPLAY=:57 idle_bench.

#include "LaunchedApplication.h"
#include "ProcessFigures.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

constexpr auto startLimit = 30s;
constexpr auto residentAt = 5s;
constexpr auto idleSpan = 10s;

void BM_IdleMainWindow(benchmark::State& state)
{
    Bench::LaunchedApplication application(QStringLiteral(LUMARET_PROGRAM));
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
        // The resident memory 5 seconds after the start; by then the start-up's deferred work ran.
        const auto untilResident = std::chrono::duration_cast<std::chrono::milliseconds>(residentAt - application.sinceStart());
        if (untilResident > 0ms)
            application.keepReading(untilResident);
        resident += Bench::residentBytes(application.processId());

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
BENCHMARK(BM_IdleMainWindow)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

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
