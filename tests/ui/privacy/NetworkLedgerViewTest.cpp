#include "../BridgeEvents.h"

#include "app/ByteCountFormatter.h"
#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkLedger.h"
#include "support/Clock.h"
#include "support/FaultAfterDestruction.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "system/Clipboard.h"
#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextLayout>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>

#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::LoopbackHttpServer;
using TestSupport::TemporaryFolder;

namespace {

NetworkLedger::Entry entry(const QString& host, EgressOutcome outcome, SensitiveDataSet carrying = {},
                           qint64 sent = 0, qint64 received = 0, EgressFeature feature = EgressFeature::aiModel)
{
    NetworkLedger::Entry e;
    e.id = QUuid::createUuid();
    e.startedAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 31), Qt::UTC);
    e.host = host;
    e.feature = feature;
    e.carrying = std::move(carrying);
    e.bytesSent = sent;
    e.bytesReceived = received;
    e.outcome = std::move(outcome);
    return e;
}

// The focus, selection and name events the bridge was given about the rows of `table`.
QList<QAccessible::Event> aboutTheRows(const TestSupport::BridgeEvents& events, const QObject* table)
{
    static const std::set<QAccessible::Event> told{
        QAccessible::Focus,           QAccessible::Selection,       QAccessible::SelectionAdd,
        QAccessible::SelectionRemove, QAccessible::SelectionWithin, QAccessible::NameChanged,
        QAccessible::ActiveDescendantChanged};
    QList<QAccessible::Event> found;
    for (const TestSupport::BridgeEvents::Event& event : events.all()) {
        if (event.object == table && told.contains(event.type))
            found.append(event.type);
    }
    return found;
}

// The panel over its own ledger and a manual clock, shown.
class NetworkLedgerViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<NetworkLedgerView>(ledger, clock);
        view->show();
    }

    QString text(const char* name) const { return view->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }
    bool buttonsEnabled() const
    {
        return button("copyButton")->isEnabled() && button("exportButton")->isEnabled()
               && button("clearButton")->isEnabled();
    }
    bool buttonsDisabled() const
    {
        return !button("copyButton")->isEnabled() && !button("exportButton")->isEnabled()
               && !button("clearButton")->isEnabled();
    }
    bool emptyTextShown() const { return view->findChild<QLabel*>(u"emptyText"_s)->isVisibleTo(view.get()); }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return view->table()->model()->index(row, column).data(role);
    }
    QStringList shownHosts() const
    {
        QStringList hosts;
        for (int row = 0; row < view->table()->model()->rowCount(); ++row)
            hosts << cell(row, NetworkLedgerModel::hostColumn).toString();
        return hosts;
    }
    void typeFilter(const QString& filter) const
    {
        auto* field = view->findChild<QLineEdit*>(u"ledgerFilter"_s);
        field->clear();
        QTest::keyClicks(field, filter);
    }
    void nextPass() { clock.advance(NetworkLedgerView::refreshInterval); }

    NetworkLedger ledger;
    ManualClock clock;
    std::unique_ptr<NetworkLedgerView> view;
};

TEST_F(NetworkLedgerViewTest, ARequestMadeThroughTheNetworkLibraryAppearsInTheOpenPanel)
{
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(emptyTextShown());
    EXPECT_EQ(text("emptyText"), u"Nothing yet. Connections appear here as Lumaret makes them."_s);
    EXPECT_EQ(text("summary"), u"0 connections since Lumaret started \u00b7 0 sent, 0 received"_s);
    EXPECT_TRUE(buttonsDisabled());

    LoopbackHttpServer server;
    server.get("/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"models\":[]}", "application/json");
    });
    server.start();
    EgressSession::Options options;
    options.ledger = &ledger;
    const auto session = AppNetwork::makeSession(EgressFeature::aiSetup, {}, options);
    HttpRequest request;
    request.url = server.baseUrl().resolved(QUrl(u"/models"_s));
    int status = 0;
    // Sessions block their caller, so the request runs on a thread of its own, as a task would.
    std::thread worker([&] { status = session->send(request).statusCode; });
    worker.join();
    ASSERT_EQ(status, 200);

    // The panel shows its copy until its next pass.
    EXPECT_TRUE(view->rows().isEmpty());
    nextPass();
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(cell(0, NetworkLedgerModel::hostColumn).toString(), u"127.0.0.1"_s);
    EXPECT_EQ(cell(0, NetworkLedgerModel::featureColumn).toString(), u"Local AI setup"_s);
    EXPECT_EQ(cell(0, NetworkLedgerModel::yourDataColumn).toString(), u"none"_s);
    EXPECT_EQ(cell(0, NetworkLedgerModel::whereColumn).toString(), u"This computer"_s);
    EXPECT_EQ(cell(0, NetworkLedgerModel::resultColumn).toString(), u"HTTP 200"_s);
    const NetworkLedger::Entry& recorded = view->rows().constFirst();
    EXPECT_GT(recorded.bytesSent, 0);
    EXPECT_GT(recorded.bytesReceived, 0);
    EXPECT_EQ(cell(0, NetworkLedgerModel::sentColumn).toString(), NetworkLedgerView::byteText(recorded.bytesSent));
    EXPECT_EQ(text("summary"), u"1 connection since Lumaret started \u00b7 %1 sent, %2 received"_s.arg(
                                   NetworkLedgerView::byteText(recorded.bytesSent),
                                   NetworkLedgerView::byteText(recorded.bytesReceived)));
    EXPECT_FALSE(emptyTextShown());
    EXPECT_TRUE(buttonsEnabled());
    server.stop();
}

TEST_F(NetworkLedgerViewTest, NewEntriesComeInNewestFirstAndAQuietPassCopiesNothing)
{
    ledger.add(entry(u"first.example"_s, EgressOutcome::completed(200)));
    nextPass();
    ledger.add(entry(u"second.example"_s, EgressOutcome::completed(200)));
    nextPass();
    EXPECT_EQ(shownHosts(), (QStringList{u"second.example"_s, u"first.example"_s}));
    EXPECT_EQ(view->revision(), ledger.revision());

    QSignalSpy resets(view->table()->model(), &QAbstractItemModel::modelReset);
    nextPass();
    nextPass();
    EXPECT_EQ(resets.count(), 0);
}

// A keyboard user reading the rows keeps their place: the row the keyboard is on stays on its
// connection, selected, while newer connections come in above it.
TEST_F(NetworkLedgerViewTest, TheKeyboardsRowStaysOnItsConnectionAsEntriesArrive)
{
    ledger.add(entry(u"first.example"_s, EgressOutcome::completed(200)));
    ledger.add(entry(u"second.example"_s, EgressOutcome::completed(200)));
    nextPass();
    QTableView* table = view->table();
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(1, NetworkLedgerModel::hostColumn));
    ASSERT_EQ(table->currentIndex().data().toString(), u"first.example"_s);

    ledger.add(entry(u"third.example"_s, EgressOutcome::completed(200)));
    nextPass();
    ASSERT_EQ(shownHosts(), (QStringList{u"third.example"_s, u"second.example"_s, u"first.example"_s}));
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_EQ(table->currentIndex().column(), int(NetworkLedgerModel::hostColumn));
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.constFirst().row(), 2);

    // A filter that hides the row leaves nothing current; the rows still come in.
    typeFilter(u"second"_s);
    ledger.add(entry(u"fourth.example"_s, EgressOutcome::completed(200)));
    nextPass();
    EXPECT_EQ(shownHosts(), QStringList{u"second.example"_s});
}

// A reader staying on a row hears nothing new as connections come in above it or the oldest go
// below it: the row stays current and selected without being set again, the rows are not told anew,
// and, while a screen reader listens, no focus, selection or name event is sent for them and the
// reader's cell keeps its accessible object.
TEST_F(NetworkLedgerViewTest, ArrivalsAroundTheReadersRowSayNothingOfIt)
{
    ledger.add(entry(u"first.example"_s, EgressOutcome::completed(200)));
    ledger.add(entry(u"second.example"_s, EgressOutcome::completed(200)));
    nextPass();
    QTableView* table = view->table();
    QApplication::setActiveWindow(view.get());
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(0, NetworkLedgerModel::hostColumn));
    ASSERT_EQ(table->currentIndex().data().toString(), u"second.example"_s);
    QAccessibleTableInterface* cells = QAccessible::queryAccessibleInterface(table)->tableInterface();
    ASSERT_NE(cells, nullptr);
    const auto currentCell = [&] {
        const QModelIndex current = table->currentIndex();
        return QAccessible::uniqueId(cells->cellAt(current.row(), current.column()));
    };
    const QAccessible::Id cellBefore = currentCell();

    struct Arrival {
        const char* name;
        std::function<void()> happen;
        int row;  // where the reader's row is afterwards
    };
    const Arrival arrivals[] = {
        {"a new connection above", [&] { ledger.add(entry(u"third.example"_s, EgressOutcome::completed(200))); }, 1},
        {"several at once, one still in flight",
         [&] {
             ledger.add(entry(u"fourth.example"_s, EgressOutcome::inFlight()));
             ledger.add(entry(u"fifth.example"_s, EgressOutcome::blocked({})));
         },
         3},
        {"a full ledger: the oldest goes from below",
         [&] {
             // One more than the ledger keeps: the oldest, finished, is dropped.
             for (qsizetype held = ledger.snapshot().entries.size(); held <= NetworkLedger::capacity; ++held)
                 ledger.add(entry(u"later.example"_s, EgressOutcome::completed(200)));
         },
         int(NetworkLedger::capacity) - 1},
    };
    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        QSignalSpy current(table->selectionModel(), &QItemSelectionModel::currentChanged);
        QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
        // Qt reports a selection that only moved with the rows as a change of nothing.
        int selectionChanges = 0;
        const QMetaObject::Connection selection = QObject::connect(
            table->selectionModel(), &QItemSelectionModel::selectionChanged,
            [&](const QItemSelection& selected, const QItemSelection& deselected) {
                if (!selected.indexes().isEmpty() || !deselected.indexes().isEmpty())
                    ++selectionChanges;
            });
        const TestSupport::BridgeEvents events;
        arrival.happen();
        nextPass();
        ASSERT_EQ(view->rows().size(), ledger.snapshot().entries.size());
        EXPECT_EQ(table->currentIndex().data().toString(), u"second.example"_s);
        EXPECT_EQ(table->currentIndex().row(), arrival.row);
        EXPECT_EQ(table->currentIndex().column(), int(NetworkLedgerModel::hostColumn));
        EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
        QObject::disconnect(selection);
        EXPECT_EQ(current.count(), 0) << "the current cell is not set again";
        EXPECT_EQ(selectionChanges, 0);
        EXPECT_EQ(resets.count(), 0) << "the rows are not told anew";
        EXPECT_EQ(aboutTheRows(events, table), QList<QAccessible::Event>());
        // The reader's cell is still the object it was.
        EXPECT_EQ(currentCell(), cellBefore);
    }
    EXPECT_EQ(shownHosts().constLast(), u"second.example"_s) << "the oldest went";
}

TEST_F(NetworkLedgerViewTest, PollingRunsOnlyWhileThePanelIsShown)
{
    EXPECT_EQ(clock.pendingTimerCount(), 1);
    view->hide();
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    ledger.add(entry(u"late.example"_s, EgressOutcome::completed(200)));
    nextPass();
    EXPECT_TRUE(view->rows().isEmpty());

    // A fresh opening loads at once, whatever the ledger's revision.
    NetworkLedgerView reopened(ledger, clock);
    EXPECT_EQ(reopened.revision(), NetworkLedgerView::noRevision);
    reopened.show();
    EXPECT_EQ(reopened.rows().size(), 1);
}

TEST_F(NetworkLedgerViewTest, ResultAndDataCellsReadAsTheOutcomeAndTheCarriedKinds)
{
    struct Case {
        EgressOutcome outcome;
        QString shown;
        QString tooltip;
        bool warning;
    };
    const QList<Case> cases{
        {EgressOutcome::completed(404), u"HTTP 404"_s, u"HTTP 404"_s, false},
        {EgressOutcome::completed(), u"Done"_s, u"Done"_s, false},
        {EgressOutcome::failed(u"Could not connect"_s), u"Failed"_s, u"Failed: Could not connect"_s, false},
        {EgressOutcome::blocked(u"Web search is off."_s), u"Blocked"_s, u"Blocked: Web search is off."_s, true},
        {EgressOutcome::inFlight(), u"In flight"_s, u"In flight"_s, false},
        {EgressOutcome::stopped(), u"Stopped by Lumaret"_s, u"Stopped by Lumaret"_s, false},
    };
    // Added oldest first, so the table lists them in reverse.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it)
        ledger.add(entry(u"host.example"_s, it->outcome));
    nextPass();
    const QPalette colours = view->palette();
    for (int row = 0; row < cases.size(); ++row) {
        const Case& expected = cases[row];
        SCOPED_TRACE(expected.shown.toStdString());
        EXPECT_EQ(cell(row, NetworkLedgerModel::resultColumn).toString(), expected.shown);
        EXPECT_EQ(cell(row, NetworkLedgerModel::resultColumn, Qt::ToolTipRole).toString(), expected.tooltip);
        EXPECT_EQ(cell(row, NetworkLedgerModel::resultColumn, Qt::ForegroundRole).value<QColor>(),
                  expected.warning ? DesignTokens::warning() : DesignTokens::secondary(colours));
    }

    ledger.clear();
    ledger.add(entry(u"a.example"_s, EgressOutcome::completed(200), {}));
    ledger.add(entry(u"b.example"_s, EgressOutcome::completed(200), {SensitiveData::screenText, SensitiveData::memory}));
    nextPass();
    EXPECT_EQ(cell(0, NetworkLedgerModel::yourDataColumn).toString(), u"memory notes, screen text"_s);
    EXPECT_FALSE(cell(0, NetworkLedgerModel::yourDataColumn, Qt::ForegroundRole).isValid());  // primary
    EXPECT_EQ(cell(1, NetworkLedgerModel::yourDataColumn).toString(), u"none"_s);
    EXPECT_EQ(cell(1, NetworkLedgerModel::yourDataColumn, Qt::ForegroundRole).value<QColor>(),
              DesignTokens::secondary(colours));
}

TEST_F(NetworkLedgerViewTest, WhereColumnPlacesEachHost)
{
    const QList<std::pair<QString, QString>> cases{
        {u"localhost"_s, u"This computer"_s},        {u"LOCALHOST"_s, u"This computer"_s},
        {u"[::1]"_s, u"This computer"_s},            {u"0.0.0.0"_s, u"This computer"_s},
        {u"192.168.1.20"_s, u"Your network"_s}, {u"studio.local"_s, u"Your network"_s},
        {u"zaravel.app"_s, u"Zaravel"_s},       {u"api.zaravel.app"_s, u"Zaravel"_s},
        {u"example.com"_s, u"Third party"_s},   {u""_s, u"Third party"_s},
    };
    for (auto it = cases.rbegin(); it != cases.rend(); ++it)
        ledger.add(entry(it->first, EgressOutcome::completed(200)));
    nextPass();
    for (int row = 0; row < cases.size(); ++row)
        EXPECT_EQ(cell(row, NetworkLedgerModel::whereColumn).toString(), cases[row].second) << cases[row].first.toStdString();

    // Every place reads whole in its column: laid out as a cell lays it out, the text fits between
    // the style's margins (a cell elides a text whose natural width is larger).
    QTableView& table = *view->table();
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    for (const auto& [host, place] : cases) {
        QTextLayout layout(place, table.font());
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        EXPECT_LE(line.naturalTextWidth(), double(table.columnWidth(NetworkLedgerModel::whereColumn) - margins))
            << place.toStdString();
    }
}

// Every column ends inside the table (none is cut off by the table's edge), and every cell reads
// whole: laid out as a cell lays it out, its text fits between the style's margins (a cell elides a
// text whose natural width is larger). A host, feature or data text the table has no room for is
// elided and its tooltip holds it whole. Times keep their AM/PM.
TEST(NetworkLedgerViewColumns, EveryCellReadsWholeOrInItsTooltipInsideTheTable)
{
    const QLocale before;
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        NetworkLedger ledger;
        ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
        NetworkLedgerView view(ledger, clock);
        view.show();
        const QList<EgressOutcome> outcomes{EgressOutcome::completed(200), EgressOutcome::completed(),
                                            EgressOutcome::failed(u"The network connection was lost."_s),
                                            EgressOutcome::blocked(u"Web search is off."_s), EgressOutcome::inFlight(),
                                            EgressOutcome::stopped()};
        const QList<SensitiveDataSet> carried{{},
                                              {SensitiveData::memory},
                                              {SensitiveData::screenText, SensitiveData::memory, SensitiveData::image}};
        int n = 0;
        for (const EgressFeature feature : allEgressFeatures) {
            for (const EgressOutcome& outcome : outcomes) {
                NetworkLedger::Entry e = entry(u"api.example.com"_s, outcome, carried[n % carried.size()],
                                               qint64(14'321) * (n + 1), qint64(277'345) * (n + 1), feature);
                // Afternoon and morning hours, each with two-digit minutes and seconds.
                e.startedAt = QDateTime(QDate(2026, 3, 7), QTime((n * 7) % 24, 58, 57)).toUTC();
                ledger.add(e);
                ++n;
            }
        }
        view.refresh();
        QCoreApplication::processEvents();
        QTableView& table = *view.table();
        for (int column = 0; column < NetworkLedgerModel::numberOfColumns; ++column) {
            EXPECT_LE(table.horizontalHeader()->sectionViewportPosition(column) + table.columnWidth(column),
                      table.viewport()->width())
                << "column " << column << " ends past the table's edge";
        }
        EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0);
        const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
        for (int row = 0; row < table.model()->rowCount(); ++row) {
            for (int column = 0; column < NetworkLedgerModel::numberOfColumns; ++column) {
                const QModelIndex index = table.model()->index(row, column);
                const QString text = index.data().toString();
                QTextLayout layout(text, table.font());
                layout.beginLayout();
                const QTextLine line = layout.createLine();
                layout.endLayout();
                const bool fits = line.naturalTextWidth() <= double(table.columnWidth(column) - margins);
                if (column == NetworkLedgerModel::timeColumn || column == NetworkLedgerModel::sentColumn
                    || column == NetworkLedgerModel::receivedColumn || column == NetworkLedgerModel::whereColumn) {
                    EXPECT_TRUE(fits) << text.toStdString() << " in column " << column;
                } else if (!fits) {
                    EXPECT_TRUE(index.data(Qt::ToolTipRole).toString().contains(text))
                        << text.toStdString() << " is cut in column " << column << " and has no tooltip of it";
                }
            }
            const QString time = table.model()->index(row, NetworkLedgerModel::timeColumn).data().toString();
            if (locale.language() == QLocale::English) {
                EXPECT_TRUE(time.endsWith(u" AM"_s) || time.endsWith(u" PM"_s)) << time.toStdString();
            }
        }
    }
    QLocale::setDefault(before);
}

TEST(NetworkLedgerViewText, ByteTextAndSummary)
{
    const QList<std::pair<qint64, QString>> bytes{
        {-5, u"0"_s}, {0, u"0"_s}, {1, u"1 B"_s}, {999, u"999 B"_s}, {1000, ByteCountFormatter::format(1000)},
        {1'500'000, ByteCountFormatter::format(1'500'000)}};
    for (const auto& [count, shown] : bytes)
        EXPECT_EQ(NetworkLedgerView::byteText(count), shown) << count;

    EXPECT_EQ(NetworkLedgerView::summaryText({entry(u"a"_s, EgressOutcome::completed(200), {}, 512, 0)}),
              u"1 connection since Lumaret started \u00b7 512 B sent, 0 received"_s);
    EXPECT_EQ(NetworkLedgerView::summaryText({entry(u"a"_s, EgressOutcome::completed(200), {}, 400, 100),
                                              entry(u"b"_s, EgressOutcome::blocked(u"No"_s), {}, 0, 0),
                                              entry(u"c"_s, EgressOutcome::blocked(u"No"_s), {}, 600, 0)}),
              u"3 connections since Lumaret started \u00b7 %1 sent, 100 B received \u00b7 2 blocked"_s.arg(
                  ByteCountFormatter::format(1000)));
}

TEST_F(NetworkLedgerViewTest, ExportWritesTheRowsOfTheMomentThePanelWasAskedAsCsv)
{
    ledger.add(entry(u"old.example"_s, EgressOutcome::completed(200), {SensitiveData::memory}, 120, 3400,
                     EgressFeature::webSearch));
    ledger.add(entry(u"=cmd.example"_s, EgressOutcome::blocked(u"Say \"no\""_s)));
    nextPass();
    TemporaryFolder folder;
    const QString path = folder.filePath(u"ledger.csv"_s);
    ExportFile::Request asked;
    view->setLocationChooser([&](const ExportFile::Request& request) {
        asked = request;
        // What is recorded while the dialog is open is not in the file.
        ledger.add(entry(u"while-open.example"_s, EgressOutcome::completed(200)));
        nextPass();
        return path;
    });
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    button("exportButton")->click();

    // Where the file went is said once.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(), u"Saved to "_s + QDir::toNativeSeparators(path));
    EXPECT_TRUE(asked.defaultFileName.startsWith(u"zaravel-network-ledger-"_s));
    EXPECT_EQ(asked.defaultFileName, NetworkLedger::exportFileName(clock.now()));
    EXPECT_EQ(asked.message, u"Every connection in the list, as a spreadsheet."_s);
    // The dialog is titled by the action, and the panel says where the file went.
    EXPECT_EQ(asked.title, u"Export Network Ledger"_s);
    auto* saved = view->findChild<QLabel*>(u"savedTo"_s);
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->isHidden());
    EXPECT_EQ(saved->text(), u"Saved to "_s + QDir::toNativeSeparators(path));
    EXPECT_EQ(ExportFile::lastFolder(), folder.path());
    EXPECT_EQ(view->rows().size(), 3);
    EXPECT_EQ(QString::fromUtf8(folder.read(u"ledger.csv"_s)),
              u"\"Time\",\"Host\",\"Where it goes\",\"Feature\",\"Your data\",\"Sent (bytes)\",\"Received (bytes)\","
              u"\"Outcome\"\n"
              u"\"2026-03-07T09:05:31Z\",\"'=cmd.example\",\"Third party\",\"AI model\",\"none\",\"0\",\"0\","
              u"\"Blocked: Say \"\"no\"\"\"\n"
              u"\"2026-03-07T09:05:31Z\",\"old.example\",\"Third party\",\"Web search\",\"memory notes\",\"120\","
              u"\"3400\",\"HTTP 200\"\n"_s);
    EXPECT_FALSE(view->exportError().has_value());
}

// The panel's own words (its introduction, its summary, where the file went) are read with it once,
// as it opens: a screen reader reads, with a dialog that comes to the front, each label that
// belongs to no control. Once the panel has left the front (the export's chooser over it), each is
// tied to a control for the bridge, so that coming back from the chooser reads the panel's title
// and the button, and "Saved to" is heard at once, once, rather than after the introduction again.
TEST_F(NetworkLedgerViewTest, ItsWordsAreReadAsThePanelOpensAndNotAgainWhenItComesBack)
{
    ledger.add(entry(u"old.example"_s, EgressOutcome::completed(200)));
    nextPass();
    QApplication::setActiveWindow(view.get());
    const auto related = [](QLabel* label) {
        return !QAccessible::queryAccessibleInterface(label)->relations().isEmpty();
    };
    QList<QLabel*> words;
    for (const QString& name : {u"ledgerIntro"_s, u"summary"_s, u"savedTo"_s})
        words.append(view->findChild<QLabel*>(name));
    ASSERT_FALSE(words.contains(nullptr));
    for (QLabel* label : words)
        EXPECT_FALSE(related(label)) << "read with the panel as it opens: " << label->objectName().toStdString();

    TemporaryFolder folder;
    QWidget chooser;  // the chooser is a window of its own
    view->setLocationChooser([&](const ExportFile::Request&) {
        chooser.show();
        QApplication::setActiveWindow(&chooser);
        chooser.hide();
        QApplication::setActiveWindow(view.get());
        return folder.filePath(u"ledger.csv"_s);
    });
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    button("exportButton")->click();
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(), u"Saved to "_s + QDir::toNativeSeparators(folder.filePath(u"ledger.csv"_s)));
    for (QLabel* label : words)
        EXPECT_TRUE(related(label)) << "not read again as the panel comes back: " << label->objectName().toStdString();
    // A label is still read where it is (flat review), under its own text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(words.first())->text(QAccessible::Name), words.first()->text());
}

// The save dialog opens in the last folder used while it exists, else in the documents folder when
// the account has one, else at home: never in the process's working folder.
TEST(ExportFileTest, TheSaveDialogOpensInTheLastFolderOrDocumentsOrHome)
{
    TemporaryFolder root;
    const QString last = root.filePath(u"last"_s);
    const QString documents = root.filePath(u"Documents"_s);
    const QString home = root.path();
    QDir().mkpath(last);
    QDir().mkpath(documents);
    struct Case {
        const char* name;
        QString last;
        QString documents;
        QString expected;
    };
    const Case cases[] = {
        {"the last folder used", last, documents, last},
        {"no folder used yet", QString(), documents, documents},
        {"the last folder was removed", root.filePath(u"gone"_s), documents, documents},
        {"no documents folder", QString(), root.filePath(u"NoDocuments"_s), home},
        {"no documents location at all", QString(), QString(), home},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFile::startFolder(c.last, c.documents, home), c.expected) << c.name;
}

TEST_F(NetworkLedgerViewTest, ACancelledExportWritesNothingAndAFailedOneSaysWhy)
{
    ledger.add(entry(u"a.example"_s, EgressOutcome::completed(200)));
    nextPass();
    TemporaryFolder folder;
    view->setLocationChooser([](const ExportFile::Request&) { return QString(); });
    view->exportCSV();
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_FALSE(view->exportError().has_value());
    EXPECT_EQ(view->findChild<QMessageBox*>(), nullptr);

    // A folder that cannot exist: its parent is a file.
    const QString blocker = folder.write(u"file"_s, "x");
    view->setLocationChooser([&](const ExportFile::Request&) { return blocker + u"/ledger.csv"_s; });
    view->exportCSV();
    ASSERT_TRUE(view->exportError().has_value());
    EXPECT_FALSE(view->exportError()->isEmpty());
    auto* alert = view->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Could not save the ledger"_s);
    EXPECT_EQ(alert->informativeText(), *view->exportError());
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(view->exportError().has_value());
    EXPECT_EQ(view->rows().size(), 1);
    EXPECT_EQ(ledger.snapshot().entries.size(), 1);
}

TEST_F(NetworkLedgerViewTest, FilterNarrowsTheRowsShownButNotTheLedgerOrItsExport)
{
    ledger.add(entry(u"api.example.com"_s, EgressOutcome::completed(200)));
    ledger.add(entry(u"search.example.org"_s, EgressOutcome::completed(200), {}, 0, 0, EgressFeature::webSearch));
    ledger.add(entry(u"127.0.0.1"_s, EgressOutcome::blocked(u"Off"_s), {SensitiveData::image}));
    nextPass();

    const QList<std::pair<QString, QStringList>> cases{
        {u"SEARCH"_s, {u"search.example.org"_s}},                       // host and feature, any case
        {u"blocked"_s, {u"127.0.0.1"_s}},                               // the result
        {u"attached images"_s, {u"127.0.0.1"_s}},                       // the carried data
        {u"third party"_s, {u"search.example.org"_s, u"api.example.com"_s}},  // where it goes
        {u"  "_s, {u"127.0.0.1"_s, u"search.example.org"_s, u"api.example.com"_s}},
    };
    for (const auto& [filter, hosts] : cases) {
        typeFilter(filter);
        EXPECT_EQ(shownHosts(), hosts) << filter.toStdString();
        // The table lays out as many rows as are shown, not the rows of the filter before.
        EXPECT_EQ(view->table()->verticalHeader()->count(), hosts.size()) << filter.toStdString();
        EXPECT_FALSE(emptyTextShown());
    }

    typeFilter(u"nowhere"_s);
    EXPECT_TRUE(shownHosts().isEmpty());
    EXPECT_TRUE(emptyTextShown());
    EXPECT_EQ(text("emptyText"), u"No connection matches “nowhere”."_s);
    EXPECT_EQ(text("summary"), u"3 connections since Lumaret started \u00b7 0 sent, 0 received \u00b7 1 blocked"_s);
    // A new entry that matches shows up at the next pass.
    ledger.add(entry(u"nowhere.example"_s, EgressOutcome::completed(200)));
    nextPass();
    EXPECT_EQ(shownHosts(), QStringList{u"nowhere.example"_s});
    EXPECT_EQ(NetworkLedger::csv(view->rows()).count(u'\n'), 5);
}

TEST_F(NetworkLedgerViewTest, ClearEmptiesTheLedgerAndLaterEntriesStillArrive)
{
    ledger.add(entry(u"a.example"_s, EgressOutcome::completed(200)));
    nextPass();
    // From the keyboard: Clear has nothing left to act on, so the keyboard goes to the filter rather
    // than falling wherever a disabled button's would, and what the panel now shows is said.
    QApplication::setActiveWindow(view.get());
    button("clearButton")->setFocus(Qt::TabFocusReason);
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    QTest::keyClick(button("clearButton"), Qt::Key_Space);
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(ledger.snapshot().entries.isEmpty());
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_TRUE(emptyTextShown());
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<QLineEdit*>(u"ledgerFilter"_s));
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(), text("emptyText"));

    ledger.add(entry(u"after.example"_s, EgressOutcome::completed(200)));
    nextPass();
    EXPECT_EQ(shownHosts(), QStringList{u"after.example"_s});
}

TEST_F(NetworkLedgerViewTest, CopyPutsConcealedCsvOnTheClipboardForTwoMinutes)
{
    ledger.add(entry(u"a.example"_s, EgressOutcome::completed(200)));
    ledger.add(entry(u"b.example"_s, EgressOutcome::failed(u"Timed out"_s)));
    nextPass();
    QClipboard* board = QGuiApplication::clipboard();
    button("copyButton")->click();
    EXPECT_EQ(board->text(), NetworkLedger::csv(view->rows()));
    EXPECT_TRUE(board->mimeData()->hasFormat(QString::fromLatin1(Clipboard::concealedType)));

    clock.advance(std::chrono::seconds(119));
    EXPECT_EQ(board->text(), NetworkLedger::csv(view->rows()));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(board->text().isEmpty());

    // Something copied meanwhile stays.
    button("copyButton")->click();
    board->setText(u"mine"_s);
    clock.advance(std::chrono::seconds(120));
    EXPECT_EQ(board->text(), u"mine"_s);
}

}  // namespace

// A quit closes, and so deletes, the panel while its export's file chooser runs: once the chooser
// returns with a path, the export touches nothing of the panel, writes no file and says nothing.
TEST(NetworkLedgerViewGoneTest, AnExportWhosePanelWentWhileItsChooserRanTouchesNothing)
{
    NetworkLedger ledger;
    ManualClock clock;
    ledger.add(entry(u"a.example"_s, EgressOutcome::completed(200)));
    TestSupport::FaultAfterDestruction<NetworkLedgerView> panel(ledger, clock);
    TemporaryFolder folder;
    const QString path = folder.filePath(u"ledger.csv"_s);
    panel->setLocationChooser([&](const ExportFile::Request&) {
        panel.destroy();
        return path;
    });
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    panel->exportCSV();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(announced.count(), 0);
}
