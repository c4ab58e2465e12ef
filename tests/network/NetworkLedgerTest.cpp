/*
 * Tests the record of outgoing requests at two levels: the ledger that stores entries, and the
 * delegate that turns finished tasks into entries. Adding or clearing raises a revision that
 * readers pass back to learn whether anything changed, and adding also trims finished entries once
 * the list is over capacity. The delegate cases share one fixture, where a task goes through
 * record() into the ledger and is read back as a snapshot. CSV output is compared with a golden
 * file, so the sample entries use fixed times and their order matters.
 */
#include "network/EgressDelegate.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"

#include "BuildPaths.h"

#include "support/Cancellation.h"
#include "support/Clock.h"

#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// One fixed UTC instant feeds the sample entries and the manual clock, so the golden CSV does not
// depend on the time or zone of the machine running the tests.
const QDateTime kAt(QDate(2025, 3, 7), QTime(9, 5, 31), QTimeZone::utc());

// Each entry gets a random id, so the byte-for-byte CSV comparison can pass only while ids stay
// out of the export.
NetworkLedger::Entry entry(const QString& host, EgressOutcome outcome = EgressOutcome::completed(200))
{
    NetworkLedger::Entry e;
    e.id = QUuid::createUuid();
    e.startedAt = kAt;
    e.host = host;
    e.feature = EgressFeature::aiSetup;
    e.outcome = std::move(outcome);
    return e;
}

// Reduces entries to their hosts in ledger order, so one comparison checks both which entries were
// kept and their order, without involving the random ids.
QStringList hosts(const QList<NetworkLedger::Entry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list.append(e.host);
    return list;
}

// A file that can't be opened is reported but doesn't stop the test, because a fatal gtest
// assertion needs a function returning void. The result is then empty and the comparison fails as
// well.
QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(NETWORK_TEST_DATA) + u'/' + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

}  // namespace

TEST(NetworkLedgerTest, KeepsFiveHundredEntriesAndNeverDropsOnesInFlight)
{
    NetworkLedger ledger;
    // The request in flight goes in first, so it is the oldest entry and trimming has to step over
    // it to reach a finished one.
    ledger.add(entry(u"running-1"_s, EgressOutcome::inFlight()));
    for (int i = 0; i < 499; ++i)
        ledger.add(entry(u"host-%1"_s.arg(i)));
    ASSERT_EQ(ledger.snapshot().entries.size(), 500);

    ledger.add(entry(u"running-2"_s, EgressOutcome::inFlight()));  // the 501st drops the oldest finished one
    QList<NetworkLedger::Entry> entries = ledger.snapshot().entries;
    ASSERT_EQ(entries.size(), 500);
    EXPECT_EQ(entries.first().host, u"running-1"_s);
    // host-0 was the oldest finished entry and is the one dropped, so host-1 now follows running-1
    // directly.
    EXPECT_EQ(entries[1].host, u"host-1"_s);
    EXPECT_EQ(entries.last().host, u"running-2"_s);

    // Once only entries in flight remain, the list grows past 500 rather than lose one.
    NetworkLedger busy;
    // 502 entries in flight are two over capacity with nothing finished to drop.
    for (int i = 0; i < 502; ++i)
        busy.add(entry(u"running-%1"_s.arg(i), EgressOutcome::inFlight()));
    EXPECT_EQ(busy.snapshot().entries.size(), 502);
}

// Long runs of requests in flight, with finished ones between them and a clearing in the middle:
// the ledger keeps what dropping the oldest finished entries beyond 500 keeps, add after add.
TEST(NetworkLedgerTest, TrimmingPastEntriesInFlightKeepsTheSameEntries)
{
    // A run of adds that share one state, optionally after emptying the ledger.
    struct Step {
        int count;
        bool inFlight;
        bool clearFirst = false;
    };
    // The first 700 in flight already exceed 500, so each finished entry that follows is dropped
    // as soon as it is added, until the clear. After it, 20 in flight plus 490 finished make 510
    // and the 10 oldest finished go. The next 30 in flight push out 30 more, leaving 50 in flight
    // and 450 finished, and the last 10 finished replace 10 older ones.
    const std::vector<Step> steps{{700, true},  {300, false}, {1, true},   {400, false}, {50, true},
                                  {600, false}, {20, true, true}, {490, false}, {30, true}, {10, false}};
    NetworkLedger ledger;
    QStringList expected;
    // This set isn't emptied by a clear. That does no harm, because the serial number below never
    // gives the same host name twice.
    QSet<QString> running;
    int serial = 0;
    for (const Step& step : steps) {
        if (step.clearFirst) {
            ledger.clear();
            expected.clear();
        }
        for (int i = 0; i < step.count; ++i) {
            const QString host = u"host-%1"_s.arg(serial++);
            if (step.inFlight)
                running.insert(host);
            ledger.add(entry(host, step.inFlight ? EgressOutcome::inFlight() : EgressOutcome::completed(200)));
            expected.append(host);
            // A plain model of the trimming rule, run after each add. Below capacity the excess is
            // negative and the loop doesn't start.
            qsizetype excess = expected.size() - NetworkLedger::capacity;
            for (qsizetype at = 0; at < expected.size() && excess > 0;) {
                if (running.contains(expected[at])) {
                    ++at;
                } else {
                    // The position stays put after a removal, since the next entry has moved into
                    // it. Advancing here would skip an entry.
                    expected.removeAt(at);
                    --excess;
                }
            }
            // Compares at i = 0, 97, 194 and so on, and after the last add of each step, so the
            // one-add step is checked too.
            if (i % 97 == 0 || i + 1 == step.count) {
                ASSERT_EQ(hosts(ledger.snapshot().entries), expected) << "after " << host.toStdString();
            }
        }
    }
}

TEST(NetworkLedgerTest, RevisionGrowsWithEveryChange)
{
    NetworkLedger ledger;
    int notified = 0;
    // The lambda is connected without a receiver object, so it runs directly when the signal is
    // emitted and the count is right without an event loop.
    QObject::connect(&ledger, &NetworkLedger::revisionChanged, [&notified] { ++notified; });
    EXPECT_EQ(ledger.revision(), 0u);
    EXPECT_FALSE(ledger.snapshotIfChanged(0));

    ledger.add(entry(u"a"_s));
    ledger.add(entry(u"b"_s));
    // Revision 0 is now out of date, so a full snapshot comes back. Passing 2, the current
    // revision, yields nothing.
    const auto changed = ledger.snapshotIfChanged(0);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->revision, 2u);
    EXPECT_EQ(hosts(changed->entries), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_FALSE(ledger.snapshotIfChanged(2));

    // Clearing counts as a change and doesn't restart the numbering: the revision goes from 2 to
    // 3, so a reader still holding 2 notices that the list was emptied.
    ledger.clear();
    const auto cleared = ledger.snapshot();
    EXPECT_TRUE(cleared.entries.isEmpty());
    EXPECT_EQ(cleared.revision, 3u);
    EXPECT_EQ(notified, 3);
}

TEST(NetworkLedgerTest, WritersOnManyThreadsLoseNothing)
{
    NetworkLedger ledger;
    constexpr int threads = 8;
    constexpr int perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // run. The ledger can be captured by reference because the threads are joined before it
        // goes out of scope.
        writers.emplace_back([&ledger, t] {
            for (int i = 0; i < perThread; ++i)
                ledger.add(entry(u"%1-%2"_s.arg(t).arg(i)));
        });
    }
    // Joining comes before the snapshot so that the writes are finished, and a std::thread
    // destroyed while still joinable would end the process.
    for (auto& writer : writers)
        writer.join();
    const auto snapshot = ledger.snapshot();
    // 8 threads with 250 adds each must give revision 2000. A lost update would show here even
    // though only 500 entries remain. Which hosts survive depends on scheduling, so only the size
    // is checked.
    EXPECT_EQ(snapshot.revision, quint64(threads * perThread));
    EXPECT_EQ(snapshot.entries.size(), NetworkLedger::capacity);
}

TEST(NetworkLedgerTest, CarryingLabels)
{
    EXPECT_EQ(carryingLabel({}), u"none"_s);
    EXPECT_EQ(carryingLabel({SensitiveData::screenText}), u"screen text"_s);
    // The text order doesn't follow the order given here: screen text is listed first but comes
    // out last.
    EXPECT_EQ(carryingLabel({SensitiveData::screenText, SensitiveData::memory, SensitiveData::image}),
              u"attached images, memory notes, screen text"_s);
}

TEST(NetworkLedgerTest, CsvMatchesTheGoldenFileByteForByte)
{
    QList<NetworkLedger::Entry> entries;

    // Non-zero counts for the two byte columns. The seven-digit one would reveal digit grouping if
    // the formatting ever added it.
    NetworkLedger::Entry printer = entry(u"printer.local"_s);
    printer.bytesSent = 120;
    printer.bytesReceived = 1234567;
    entries.append(printer);

    // Quotes and commas in the host, and quotes, a comma and a line break in the outcome, exercise
    // CSV quoting. The leading = is one of the characters, with +, - and @ below, that make
    // spreadsheets read a cell as a formula.
    NetworkLedger::Entry formula = entry(u"=HYPERLINK(\"http://x\",\"y\")"_s,
                                         EgressOutcome::failed(u"Bad \"gateway\", then\nmore"_s));
    formula.startedAt = kAt.addSecs(1);
    formula.feature = EgressFeature::webPage;
    formula.carrying = {SensitiveData::memory, SensitiveData::image, SensitiveData::screenText};
    entries.append(formula);

    const QString refusal = u"Lumaret did not send this request: relay.zaravel.app is not on this computer or your "
                            u"network, and this request carries your own data."_s;
    NetworkLedger::Entry relay = entry(u"relay.zaravel.app"_s, EgressOutcome::blocked(refusal));
    relay.feature = EgressFeature::aiModel;
    relay.carrying = {SensitiveData::image};
    entries.append(relay);

    // Completed without a status code, in contrast to the 200, 302 and 404 of other rows.
    NetworkLedger::Entry cells = entry(u"(no host)"_s, EgressOutcome::completed());
    cells.feature = EgressFeature::serverList;
    entries.append(cells);

    NetworkLedger::Entry signs = entry(u"+1.example"_s, EgressOutcome::inFlight());
    signs.feature = EgressFeature::credentialExchange;
    entries.append(signs);
    NetworkLedger::Entry at = entry(u"@home"_s, EgressOutcome::completed(302));
    at.feature = EgressFeature::feedback;
    entries.append(at);
    NetworkLedger::Entry minus = entry(u"-x.local"_s, EgressOutcome::completed(404));
    minus.feature = EgressFeature::crashReports;
    entries.append(minus);
    NetworkLedger::Entry home = entry(u"127.0.0.1"_s);
    home.feature = EgressFeature::webSearch;
    entries.append(home);

    // Both sides become std::string so that gtest compares raw bytes, line endings included, and
    // prints them readably on a mismatch.
    EXPECT_EQ(NetworkLedger::csv(entries).toUtf8().toStdString(), golden("network-ledger.csv").toStdString());
}

TEST(NetworkLedgerTest, CsvOfAnEmptyLedgerIsTheHeaderLine)
{
    EXPECT_EQ(NetworkLedger::csv({}),
              u"\"Time\",\"Host\",\"Where it goes\",\"Feature\",\"Your data\",\"Sent (bytes)\",\"Received (bytes)\","
              u"\"Outcome\"\n"_s);
}

// A QDateTime built without a zone is in local time. The 59 seconds are cut off rather than
// rounded up, so 09:05:59 gives 0905.
TEST(NetworkLedgerTest, ExportFileNameUsesLocalTime)
{
    EXPECT_EQ(NetworkLedger::exportFileName(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 59))),
              u"zaravel-network-ledger-2025-03-07-0905.csv"_s);
}

// The delegate's recording of finished requests.
class EgressDelegateTest : public ::testing::Test {
protected:
    EgressDelegateTest() : delegate(EgressFeature::aiModel, {SensitiveData::memory}, ledger, clock) {}

    QList<NetworkLedger::Entry> entries() const { return ledger.snapshot().entries; }

    // Members are constructed in the order declared. The delegate is built from the ledger and the
    // clock, so it has to stay last.
    NetworkLedger ledger;
    ManualClock clock{kAt};
    EgressDelegate delegate;
};

TEST_F(EgressDelegateTest, RequestWithoutRoundTripsIsOneEntryWithNoBytes)
{
    const QString sentence = u"Lumaret did not send this request: api.example.com is not on this computer or your network, "
                             u"and this request carries your own data."_s;
    EgressDelegate::FinishedTask refused;
    // The error carries only the reason. The recorded label puts a fixed opening before it and a
    // full stop after it, behind the "Blocked: " prefix.
    refused.host = u"api.example.com"_s;
    refused.error = std::make_exception_ptr(NetworkError::egressRefused(
        u"api.example.com is not on this computer or your network, and this request carries your own data"_s));
    delegate.record(refused);

    // With neither host nor round trips the task still leaves an entry, under a placeholder host,
    // and a cancellation gets its own wording instead of a failure.
    EgressDelegate::FinishedTask noHost;
    noHost.error = std::make_exception_ptr(CancelledError());
    delegate.record(noHost);

    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].host, u"api.example.com"_s);
    EXPECT_EQ(recorded[0].outcome.label(), u"Blocked: "_s + sentence);
    EXPECT_EQ(recorded[0].bytesSent, 0);
    EXPECT_EQ(recorded[0].bytesReceived, 0);
    // No round trip supplies a start time, so the clock's reading is used. Feature and carried
    // data come from the delegate's constructor arguments, not from the task.
    EXPECT_EQ(recorded[0].startedAt, kAt);
    EXPECT_EQ(recorded[0].feature, EgressFeature::aiModel);
    EXPECT_EQ(recorded[0].carrying, SensitiveDataSet{SensitiveData::memory});
    EXPECT_EQ(recorded[1].host, u"(no host)"_s);
    EXPECT_EQ(recorded[1].outcome.label(), u"Stopped by Lumaret"_s);
    EXPECT_NE(recorded[0].id, recorded[1].id);
}

TEST_F(EgressDelegateTest, OneEntryPerRoundTripWithTheTaskOutcomeOnTheLast)
{
    const QDateTime first = kAt.addSecs(-5);
    EgressDelegate::FinishedTask task;
    task.host = u"studio.local"_s;
    task.error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::connectionLost));
    // A round trip holds a start, a host, two sent counts, two received counts and a status. The
    // ledger keeps sums: 100 + 20 gives 120 sent and 80 + 0 gives 80 received. The second one
    // lacks start, host and status to exercise the fallbacks.
    task.transactions = {
        {first, u"studio.local"_s, 100, 20, 80, 0, 302},
        {std::nullopt, u""_s, 90, 0, 0, 0, std::nullopt},
    };
    delegate.record(task);

    EgressDelegate::FinishedTask done;  // no HTTP response and no error
    done.transactions = {{kAt, u"studio.local"_s, 1, 2, 3, 4, std::nullopt}};
    delegate.record(done);

    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), 3);
    EXPECT_EQ(recorded[0].startedAt, first);
    EXPECT_EQ(recorded[0].bytesSent, 120);
    EXPECT_EQ(recorded[0].bytesReceived, 80);
    // The earlier round trip keeps its own status. The task's error belongs to the last entry
    // only, so a redirect that worked isn't shown as failed.
    EXPECT_EQ(recorded[0].outcome.label(), u"HTTP 302"_s);
    EXPECT_EQ(recorded[1].startedAt, kAt);  // no start: the time of recording
    EXPECT_EQ(recorded[1].host, u"studio.local"_s);  // the task's host stands in
    EXPECT_EQ(recorded[1].outcome.label(), u"Failed: The network connection was lost."_s);
    EXPECT_EQ(recorded[2].outcome.label(), u"Done"_s);
    EXPECT_EQ(recorded[2].bytesSent, 3);
    EXPECT_EQ(recorded[2].bytesReceived, 7);
}
