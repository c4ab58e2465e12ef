#include "ui/style/WindowKeys.h"
#include "ui/privacy/NetworkLedgerView.h"

#include "app/ByteCountFormatter.h"
#include "network/NetworkPlace.h"
#include "support/Constants.h"
#include "system/Clipboard.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/LedgerRowFilter.h"
#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/privacy/SheetLayout.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtCore/QSortFilterProxyModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString displayName = QString::fromUtf16(Constants::displayName);

// The columns' widths in points: Time, Sent, Received and Where fixed, the others a minimum and an
// ideal width.
constexpr std::array<LedgerColumns::Width, NetworkLedgerModel::numberOfColumns> columnWidths{
    {LedgerColumns::fixed(72), LedgerColumns::flexible(130, 160), LedgerColumns::flexible(90, 105),
     LedgerColumns::flexible(70, 88), LedgerColumns::fixed(72), LedgerColumns::fixed(78), LedgerColumns::fixed(80),
     LedgerColumns::flexible(96, 104)}};

}  // namespace

NetworkLedgerView::NetworkLedgerView(QWidget* parent) : NetworkLedgerView(NetworkLedger::shared(), Clock::system(), parent)
{
}

NetworkLedgerView::NetworkLedgerView(NetworkLedger& ledger, Clock& clock, QWidget* parent)
    : QDialog(parent), m_ledger(ledger), m_clock(clock), m_chooseLocation(&ExportFile::askForLocation)
{
    setObjectName(u"networkLedgerView"_s);
    setWindowTitle(u"Network Ledger"_s);
    WindowKeys::closeOnKeys(*this);
    setFixedSize(880, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_model = new NetworkLedgerModel(this);
    const SheetLayout::LedgerPanelTop top = SheetLayout::addLedgerPanelTop(
        *this, *layout, u"Network Ledger"_s, u"ledger"_s, introText(), howToCheckText(), *m_model, NetworkLedgerModel::searchTextRole,
        QList<LedgerColumns::Width>(columnWidths.begin(), columnWidths.end()));
    m_filter = top.filter;
    m_howTo = top.howTo;
    m_filtered = top.filtered;
    m_table = top.table;
    m_emptyText = top.emptyText;
    // Columns whose values are few and known ask for the room to show their widest value whole.
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::timeColumn, NetworkLedgerModel::widestTimesOfDay());
    QStringList features;
    for (const EgressFeature feature : allEgressFeatures)
        features.append(label(feature));
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::featureColumn, features);
    const QStringList byteTexts{byteText(999), byteText(999'000), byteText(999'900'000), byteText(99'990'000'000)};
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::sentColumn, byteTexts);
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::receivedColumn, byteTexts);
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::whereColumn,
                                  {label(NetworkPlace::thisMac), label(NetworkPlace::yourNetwork),
                                   label(NetworkPlace::ownService), label(NetworkPlace::thirdParty)});
    SheetLayout::fitColumnToTexts(
        *m_table, NetworkLedgerModel::resultColumn,
        {NetworkLedgerModel::shortResult(EgressOutcome::completed(200)), NetworkLedgerModel::shortResult(EgressOutcome::completed()),
         NetworkLedgerModel::shortResult(EgressOutcome::failed({})), NetworkLedgerModel::shortResult(EgressOutcome::blocked({})),
         NetworkLedgerModel::shortResult(EgressOutcome::inFlight()), NetworkLedgerModel::shortResult(EgressOutcome::stopped())});

    layout->addWidget(SheetLayout::divider());
    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(SheetLayout::margin, SheetLayout::margin, SheetLayout::margin, SheetLayout::margin);
    footerLayout->addLayout(SheetLayout::footerText(m_summary, m_savedTo), 1);
    m_copy = new QPushButton(u"Copy"_s);
    m_copy->setObjectName(u"copyButton"_s);
    m_export = new QPushButton(u"Export…"_s);
    m_export->setObjectName(u"exportButton"_s);
    m_clear = new QPushButton(u"Clear"_s);
    m_clear->setObjectName(u"clearButton"_s);
    for (QPushButton* button : {m_copy, m_export, m_clear}) {
        button->setAutoDefault(false);
        footerLayout->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addWidget(footer);

    connect(m_copy, &QPushButton::clicked, this, &NetworkLedgerView::copyCSV);
    connect(m_export, &QPushButton::clicked, this, &NetworkLedgerView::exportCSV);
    connect(&BusyButton::of(*m_clear), &BusyButton::started, this, &NetworkLedgerView::clearLedger);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filtered->setFilterText(text.trimmed());
        updateState();
    });

    updateState();
}

NetworkLedgerView::~NetworkLedgerView() = default;

const QList<NetworkLedger::Entry>& NetworkLedgerView::rows() const { return m_model->entries(); }

void NetworkLedgerView::setLocationChooser(ExportFile::LocationChooser chooser) { m_chooseLocation = std::move(chooser); }

void NetworkLedgerView::refresh()
{
    // One lock for the revision and the copy together; the view changes only after it is released.
    std::optional<NetworkLedger::Snapshot> snapshot = m_ledger.snapshotIfChanged(m_revision);
    if (!snapshot)
        return;
    m_revision = snapshot->revision;
    std::reverse(snapshot->entries.begin(), snapshot->entries.end());
    setRows(std::move(snapshot->entries));
}

void NetworkLedgerView::setRows(QList<NetworkLedger::Entry> rows)
{
    // The carried data of the rows present are shown whole: there are only a few different ones.
    QSet<QString> carried;
    for (const NetworkLedger::Entry& entry : rows)
        carried.insert(entry.carryingLabel());
    SheetLayout::fitColumnToTexts(*m_table, NetworkLedgerModel::yourDataColumn, QStringList(carried.begin(), carried.end()));
    // The row the keyboard is on stays on its connection while new ones come in above it, so a
    // reader going through the rows keeps their place. The model moves it with the rows inserted
    // above; it is set again only where the list started afresh, since setting it tells a screen
    // reader the whole row again.
    const QModelIndex shown = m_table->currentIndex();
    const int column = shown.column();
    std::optional<QUuid> current;
    if (shown.isValid())
        current = m_model->entries().at(m_filtered->mapToSource(shown).row()).id;
    m_model->setEntries(std::move(rows));
    const QModelIndex now = m_table->currentIndex();
    if (current && now.isValid() && m_model->entries().at(m_filtered->mapToSource(now).row()).id == *current)
        current.reset();
    for (int row = 0; current && row < m_model->rowCount(); ++row) {
        if (m_model->entries().at(row).id != *current)
            continue;
        const QModelIndex again = m_filtered->mapFromSource(m_model->index(row, column));
        if (again.isValid())
            m_table->selectionModel()->setCurrentIndex(again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        break;
    }
    updateState();
}

void NetworkLedgerView::copyCSV()
{
    Clipboard::copyToClipboard(NetworkLedger::csv(rows()), clipboardLifetime, m_clock);
}

void NetworkLedgerView::exportCSV()
{
    // The file holds the rows as they are when the button is pressed, not when the dialog closes.
    const QString text = NetworkLedger::csv(rows());
    const ExportFile::Request request{NetworkLedger::exportFileName(m_clock.now()), u"Comma-separated values (*.csv)"_s,
                                      u"csv"_s, u"Every connection in the list, as a spreadsheet."_s,
                                      u"Export Network Ledger"_s};
    // The chooser runs a modal loop in which a quit may close, and so delete, this panel: nothing
    // of the panel is touched once save() returns (the alert it may open is a child of the panel).
    ExportFile::save(*this, m_chooseLocation, request, text, u"Could not save the ledger"_s, m_exportError,
                     [this](const QString& path) {
                         m_savedTo->setText(ExportFile::savedText(path));
                         m_savedTo->show();
                     });
}

void NetworkLedgerView::clearLedger()
{
    // The revision shown stays, so the next pass loads whatever is recorded after the clearing.
    BusyButton& busy = BusyButton::of(*m_clear);
    busy.start();
    m_ledger.clear();
    setRows({});
    // Clear, Copy and Export have nothing left to act on: the keyboard goes to the filter, and what
    // the panel now shows is said.
    busy.finish(m_emptyText->text(), m_filter);
}

void NetworkLedgerView::updateState()
{
    const bool empty = rows().isEmpty();
    for (QPushButton* button : {m_copy, m_export, m_clear})
        button->setEnabled(!empty);
    m_summary->setText(summaryText(rows()));
    if (empty)
        m_emptyText->setText(u"Nothing yet. Connections appear here as %1 makes them."_s.arg(displayName));
    else
        m_emptyText->setText(u"No connection matches “%1”."_s.arg(m_filter->text().trimmed()));
    m_emptyText->setVisible(empty || m_filtered->rowCount() == 0);
    placeEmptyText();
}

void NetworkLedgerView::placeEmptyText()
{
    const QRect area = m_table->viewport()->rect();
    m_emptyText->setGeometry(area.adjusted(24, 0, -24, 0));
}

void NetworkLedgerView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refresh();
    if (!m_refreshTimer)
        m_refreshTimer = m_clock.startTimer(refreshInterval, [this] { refresh(); }, true);
}

void NetworkLedgerView::hideEvent(QHideEvent* event)
{
    m_refreshTimer.reset();
    QDialog::hideEvent(event);
}

void NetworkLedgerView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        m_model->setPalette(palette());
    QDialog::changeEvent(event);
}

void NetworkLedgerView::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeEmptyText();
}

QString NetworkLedgerView::byteText(qint64 bytes)
{
    if (bytes <= 0)
        return u"0"_s;
    if (bytes < 1000)
        return QString::number(bytes) + u" B"_s;
    return ByteCountFormatter::format(bytes);
}

QString NetworkLedgerView::summaryText(const QList<NetworkLedger::Entry>& rows)
{
    qint64 sent = 0;
    qint64 received = 0;
    qsizetype blocked = 0;
    for (const NetworkLedger::Entry& entry : rows) {
        sent += entry.bytesSent;
        received += entry.bytesReceived;
        if (entry.outcome.kind() == EgressOutcome::Kind::blocked)
            ++blocked;
    }
    QStringList parts;
    parts << u"%1 connection%2 since %3 started"_s.arg(rows.size()).arg(rows.size() == 1 ? u""_s : u"s"_s, displayName);
    parts << byteText(sent) + u" sent, "_s + byteText(received) + u" received"_s;
    if (blocked > 0)
        parts << u"%1 blocked"_s.arg(blocked);
    return parts.join(u" \u00b7 "_s);
}

const QString& NetworkLedgerView::introText()
{
    static const QString text =
        u"This is %1's own record of what it sent and received since it started, and which feature asked for it. "
        u"It is not proof: it is %1 reporting on itself, and it cannot see connections that do not go through it. "
        u"The list lives in memory only, is never written to disk, and is empty again when you quit."_s.arg(displayName);
    return text;
}

const QString& NetworkLedgerView::howToCheckText()
{
    // The tools a Linux user has, each pointed at the program by its file name. This build has no
    // updater, so every connection of the program goes through the ledger. nethogs leaves the
    // loopback device out unless told -a, and the local runtime answers there.
    static const QString text =
        u"To check it against something that is not %1, watch its connections from outside:\n"
        u"1. Install OpenSnitch (the opensnitch package), a firewall that asks about each program's outgoing "
        u"connections, and let it alert on new ones.\n"
        u"2. Open this panel, press Clear and use one feature: send a chat message, or approve a web search.\n"
        u"3. Compare. Every host OpenSnitch shows for %2 should be a row here, for the feature you used. Nothing "
        u"else should appear.\n"
        u"Commands work too: ss -tnp | grep %2 lists the connections %2 has open at that moment, and sudo nethogs -a "
        u"shows each program's traffic live, %2 by its name; -a takes in the loopback device too, where %2 talks to "
        u"the local AI runtime. The runtime is a program of its own (ollama): the models it downloads show under its "
        u"name. A host that is not in this list is worth reporting with "
        u"Report a problem in Settings \u2192 General."_s.arg(displayName, QString::fromUtf16(Constants::programName));
    return text;
}
