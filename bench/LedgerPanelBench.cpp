// The network ledger panel with 10,000 entries, with the main-thread stall meter running (the
// longest top-level event dispatch and the largest gap of a 5 ms heartbeat):
// - opening the panel: the first refresh copies and reverses the entries, and the panel paints;
// - scrolling from the top to the end of the list a page at a time, painting every page;
// - typing a six-letter filter ("studio", one row in seven) one key at a time, then clearing it.
// Each reports the worst over its iterations of the longest stall, the longest single dispatch and
// the largest heartbeat gap; the opening also reports its first iteration on its own.
// Target: no stall over 16 ms (one frame).
//
// The ledger keeps its newest 500 finished entries but every entry still in flight, so 10,000
// entries are 10,000 requests in flight; hosts, features and carried data vary from row to row.

#include "network/NetworkLedger.h"
#include "support/Clock.h"
#include "support/MainThreadStallMeter.h"
#include "support/StallMeteredApplication.h"
#include "ui/privacy/NetworkLedgerView.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

constexpr int entryCount = 10'000;

void fill(NetworkLedger& ledger)
{
    static const QStringList hosts{u"api.zaravel.app"_s, u"search.zaravel.app"_s, u"127.0.0.1"_s, u"studio.local"_s,
                                   u"news.example.com"_s, u"192.168.1.20"_s, u"docs.example.org"_s};
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < entryCount; ++i) {
        NetworkLedger::Entry entry;
        entry.id = QUuid::createUuid();
        entry.startedAt = start.addSecs(i);
        entry.host = hosts[i % hosts.size()];
        entry.feature = allEgressFeatures[std::size_t(i) % allEgressFeatures.size()];
        if (i % 3 == 0)
            entry.carrying = {SensitiveData::memory};
        if (i % 11 == 0)
            entry.carrying.insert(SensitiveData::screenText);
        entry.bytesSent = 200 + (i * 37) % 90'000;
        entry.bytesReceived = (i * 7919) % 2'000'000;
        entry.outcome = EgressOutcome::inFlight();
        ledger.add(std::move(entry));
    }
}

NetworkLedger& ledger()
{
    static NetworkLedger* filled = [] {
        auto* created = new NetworkLedger;
        fill(*created);
        return created;
    }();
    return *filled;
}

// Runs the event loop until `done` holds, then once more so that what it scheduled has painted.
void runUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer limit(std::chrono::seconds(30));
    while (!done() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Posts `step` to the event loop, as a click or a key would arrive, and waits for it to have run.
void postAndWait(const std::function<void()>& step)
{
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        step();
        ran = true;
    });
    runUntil([&] { return ran; });
}

// The worst of every iteration: the longest stall (dispatch or heartbeat gap), the longest single
// top-level dispatch and the largest heartbeat gap, each in milliseconds.
struct Worst {
    double stallMs = 0;
    double dispatchMs = 0;
    double gapMs = 0;

    void add(const MainThreadStallMeter& meter)
    {
        stallMs = std::max(stallMs, double(meter.longestStall().count()) / 1e6);
        dispatchMs = std::max(dispatchMs, double(meter.longestDispatch().count()) / 1e6);
        gapMs = std::max(gapMs, double(meter.longestHeartbeatGap().count()) / 1e6);
    }
};

void report(benchmark::State& state, const Worst& worst)
{
    state.counters["longest_stall_ms"] = worst.stallMs;
    state.counters["longest_dispatch_ms"] = worst.dispatchMs;
    state.counters["heartbeat_gap_ms"] = worst.gapMs;
    state.counters["entries"] = entryCount;
}

void BM_OpenLedgerPanelWithTenThousandEntries(benchmark::State& state)
{
    NetworkLedger& entries = ledger();
    SystemClock clock;
    MainThreadStallMeter meter;
    Worst worst;
    double firstOpenMs = -1;
    // By the time a user opens the panel the application has drawn its windows, so the process's
    // one-time costs (loading the fonts, the style, the first window's backing store) are paid
    // before the panel is timed: a small window with text and a table is shown and drawn first.
    {
        QDialog warmUp;
        auto* layout = new QVBoxLayout(&warmUp);
        layout->addWidget(new QLabel(u"Warm-up"_s));
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QTableView);
        warmUp.show();
        warmUp.repaint();
        QCoreApplication::processEvents();
    }
    for (auto _ : state) {
        std::unique_ptr<NetworkLedgerView> view;
        meter.start();
        postAndWait([&] {
            view = std::make_unique<NetworkLedgerView>(entries, clock);
            view->show();
        });
        postAndWait([&] { view->repaint(); });
        meter.stop();
        worst.add(meter);
        if (firstOpenMs < 0)
            firstOpenMs = double(meter.longestStall().count()) / 1e6;
        if (view->rows().size() != entryCount)
            state.SkipWithError("the panel did not load every entry");
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, worst);
    // The first opening in the process, which also lays out the panel's own texts and fonts first.
    state.counters["first_open_stall_ms"] = firstOpenMs;
}
BENCHMARK(BM_OpenLedgerPanelWithTenThousandEntries)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ScrollLedgerPanelToTheEnd(benchmark::State& state)
{
    SystemClock clock;
    NetworkLedgerView view(ledger(), clock);
    view.show();
    runUntil([] { return true; });
    QScrollBar* bar = view.table()->verticalScrollBar();
    MainThreadStallMeter meter;
    Worst worst;
    int pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bar->setValue(0);
        runUntil([] { return true; });
        meter.start();
        state.ResumeTiming();
        while (bar->value() < bar->maximum()) {
            postAndWait([&] {
                bar->setValue(bar->value() + bar->pageStep());
                view.table()->viewport()->repaint();
            });
            ++pages;
        }
        state.PauseTiming();
        meter.stop();
        worst.add(meter);
        state.ResumeTiming();
    }
    report(state, worst);
    state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScrollLedgerPanelToTheEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FilterLedgerPanel(benchmark::State& state)
{
    SystemClock clock;
    MainThreadStallMeter meter;
    Worst worst;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh panel each time, so the first keystroke also makes the rows' texts.
        auto view = std::make_unique<NetworkLedgerView>(ledger(), clock);
        view->show();
        runUntil([] { return true; });
        auto* field = view->findChild<QLineEdit*>(u"ledgerFilter"_s);
        meter.start();
        state.ResumeTiming();
        for (const QChar letter : u"studio"_s)
            postAndWait([&] { QTest::keyClick(field, letter.toLatin1()); });
        const int matching = view->table()->model()->rowCount();
        postAndWait([&] { field->clear(); });
        state.PauseTiming();
        meter.stop();
        worst.add(meter);
        if (matching != entryCount / 7 + 1 || view->table()->model()->rowCount() != entryCount)
            state.SkipWithError("the filter did not narrow and widen the rows as expected");
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, worst);
}
BENCHMARK(BM_FilterLedgerPanel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    StallMeteredApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
