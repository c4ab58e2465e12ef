/*
 * Runs the dialog that lists the ledger's answers in a filterable table and shows, below it, what
 * was checked for the selected one. While the panel is visible a timer calls refresh(), which
 * copies the entries into the model only when the ledger's revision has moved; new rows, filter
 * changes and clearing all end in updateState(). The selection is held as an entry id in
 * m_selection, so it outlives model resets and filtering, and showSelectionInTable() puts it back
 * into the table. Copy and export take all rows of the model, whatever the filter hides.
 */
#include "ui/style/WindowKeys.h"
#include "ui/privacy/ProofPanelView.h"

#include "NetworkBuildSettings.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "system/Clipboard.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/LedgerRowFilter.h"
#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/privacy/ProofLedgerModel.h"
#include "ui/privacy/SheetLayout.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QLocale>
#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>

using namespace Qt::StringLiterals;

namespace {

const QString displayName = QString::fromUtf16(Constants::displayName);
const QString productWord = QString::fromUtf16(Constants::productWord);

// The past tense is for the detail of one finished answer, the present tense below for the
// introduction. Both state the same promise and the same limit, so they have to change together.
const QString checkedStatement =
    u"Before sending, this computer checked that the server is genuine sealed hardware and encrypted your message to it. "
    u"It does not check every program the server's operator runs."_s;
const QString checksStatement =
    u"Before sending, this computer checks that the server is genuine sealed hardware and encrypts your message to it. "
    u"It does not check every program the server's operator runs."_s;

// The widest the Model column grows to show the models' names whole.
constexpr int widestModelColumn = 240;

// The columns' widths in points: Time and For fixed, the others a minimum and an ideal width.
constexpr std::array<LedgerColumns::Width, ProofLedgerModel::numberOfColumns> columnWidths{
    {LedgerColumns::fixed(72), LedgerColumns::flexible(100, 112), LedgerColumns::flexible(100, 132),
     LedgerColumns::fixed(48), LedgerColumns::flexible(72, 92), LedgerColumns::flexible(110, 140),
     LedgerColumns::flexible(160, 172)}};

// The whole value as lower-case hexadecimal, two digits a byte, with no prefix or grouping.
QString hexString(const QByteArray& bytes) { return Hex::encodeToString(bytes); }

// Date and time are both taken from the one local value. At UTC+2, for example, 23:30 UTC is 01:30
// on the next day, and a date taken from the UTC value would be a day behind the time beside it.
QString dateAndTime(const QDateTime& at)
{
    const QDateTime local = at.toLocalTime();
    return QLocale::system().toString(local.date(), QLocale::ShortFormat) + u", "_s
           + NetworkLedgerModel::timeOfDay(local);
}

// Written as #AARRGGBB: black at half opacity is #80000000. The shorter #RRGGBB form would lose
// the transparency of a colour.
QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

// A paragraph of the detail in `style` and `colour`.
QString paragraph(const QString& text, DesignTokens::TextStyle style, const QColor& colour)
{
    // The text is escaped, so a server's message shows as plain characters and not as markup. The
    // three values go into a single arg() call, which fills the places in one pass: a "%1" inside
    // the text is left alone.
    return u"<p style=\"margin:0 0 4px 0; font-size:%1pt; color:%2;\">%3</p>"_s.arg(
        QString::number(DesignTokens::font(style).pointSizeF()), colourName(colour), text.toHtmlEscaped());
}

}  // namespace

ProofPanelView::ProofPanelView(bool privateCloud, QWidget* parent)
    : ProofPanelView(ProofLedger::shared(), Clock::system(), privateCloud, parent)
{
}

// Builds the sheet from top to bottom and connects the signals once the widgets they use exist. No
// rows are loaded here; that waits for showEvent(). The location chooser starts as the ordinary
// one and can be replaced through setLocationChooser().
ProofPanelView::ProofPanelView(ProofLedger& ledger, Clock& clock, bool privateCloud, QWidget* parent)
    : QDialog(parent), m_ledger(ledger), m_clock(clock), m_chooseLocation(&ExportFile::askForLocation)
{
    setObjectName(u"proofPanelView"_s);
    setWindowTitle(u"Proof"_s);
    WindowKeys::closeOnKeys(*this);
    setFixedSize(940, 640);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_model = new ProofLedgerModel(this);
    // The table shows m_filtered, not m_model, so a row number of the table is not a row number of
    // the model: indexes have to be mapped between the two.
    const SheetLayout::LedgerPanelTop top = SheetLayout::addLedgerPanelTop(
        *this, *layout, u"Proof"_s, u"proof"_s, introText(privateCloud), howToCheckText(privateCloud), *m_model, ProofLedgerModel::searchTextRole,
        QList<LedgerColumns::Width>(columnWidths.begin(), columnWidths.end()));
    m_filter = top.filter;
    m_howTo = top.howTo;
    m_filtered = top.filtered;
    m_table = top.table;
    m_emptyText = top.emptyText;
    // Columns whose values are few and known ask for the room to show their widest value whole; the
    // longer summaries under Checked get what the table's width leaves, and their tooltips.
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::timeColumn, NetworkLedgerModel::widestTimesOfDay());
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::whereColumn, ProofLedgerModel::allWhereLabels());
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::resultColumn, ProofLedgerModel::allResultTexts());
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::checkedColumn, ProofLedgerModel::allCheckedTexts());

    layout->addWidget(SheetLayout::divider());
    m_detail = new QTextEdit;
    m_detail->setObjectName(u"proofDetail"_s);
    m_detail->setAccessibleName(u"What Lumaret checked"_s);
    m_detail->setReadOnly(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setFixedHeight(150);
    // An ever-present scroll bar keeps the text width the same for short and long details, so
    // lines do not wrap differently from one row to the next.
    m_detail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hexadecimal values have no spaces: they wrap anywhere rather than run off the side.
    m_detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_detail->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    // Lets the sheet's own background show behind the text.
    m_detail->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_detail);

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
        // In a dialog, Return pressed in the filter field would otherwise click an auto-default
        // button, which could be Copy or even Clear.
        button->setAutoDefault(false);
        footerLayout->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addWidget(footer);

    connect(m_copy, &QPushButton::clicked, this, &ProofPanelView::copyJSON);
    connect(m_export, &QPushButton::clicked, this, &ProofPanelView::exportToFile);
    connect(&BusyButton::of(*m_clear), &BusyButton::started, this, &ProofPanelView::clearLedger);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Filtering can take the selected row out of the table, and the table then reports a
        // changed selection. The flag makes the handler below ignore that, so m_selection keeps
        // its id: an entry hidden by the filter keeps its detail on show and is highlighted again
        // once the filter lets it through.
        m_syncingSelection = true;
        m_filtered->setFilterText(text.trimmed());
        m_syncingSelection = false;
        showSelectionInTable();
        updateState();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncingSelection)
            return;
        // Only changes made outside the panel's own updates get here. The id is stored instead of
        // the row, because rows move whenever the list is reloaded or filtered.
        const QModelIndexList selected = m_table->selectionModel()->selectedRows();
        if (selected.isEmpty())
            m_selection.reset();
        else
            m_selection = selected.constFirst().data(ProofLedgerModel::entryIdRole).toUuid();
        updateDetail();
    });

    // The model is still empty, so this disables the buttons and shows the empty text and the
    // detail's prompt.
    updateState();
}

ProofPanelView::~ProofPanelView() = default;

// The model's full list, not the filtered one. The summary, copying, exporting and the lookup of
// the selected entry all work from it.
const QList<ProofLedger::Entry>& ProofPanelView::rows() const { return m_model->entries(); }

void ProofPanelView::setLocationChooser(ExportFile::LocationChooser chooser) { m_chooseLocation = std::move(chooser); }

void ProofPanelView::refresh()
{
    // The revision is read before the entries. Should the ledger change between the two calls, the
    // older number is the one kept and the next pass loads again; in the opposite order that
    // change could be missed.
    const quint64 current = m_ledger.revision();
    // Most of the work is skipped while nothing was recorded, and the table is spared a reset on
    // each tick of the timer.
    if (current == m_revision)
        return;
    m_revision = current;
    setRows(m_ledger.entriesNewestFirst());
}

// Fits the columns whose texts depend on the rows, then replaces the rows and restores the
// selection. The texts are gathered first because the list is moved into the model further down.
void ProofPanelView::setRows(QList<ProofLedger::Entry> rows)
{
    // The purposes, carried data and models of the rows present are shown whole: a run has few.
    QSet<QString> purposes;
    // Sets, so a text shared by many rows is measured once.
    QSet<QString> carried;
    QSet<QString> models;
    for (const ProofLedger::Entry& entry : rows) {
        purposes.insert(entry.purpose);
        carried.insert(entry.carryingText());
        models.insert(entry.place.model());
    }
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::purposeColumn, QStringList(purposes.begin(), purposes.end()));
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::yourDataColumn, QStringList(carried.begin(), carried.end()));
    // A model's name is outside text of any length: it widens its column only so far, and its
    // tooltip holds the whole name.
    SheetLayout::fitColumnToTexts(*m_table, ProofLedgerModel::modelColumn, QStringList(models.begin(), models.end()),
                                  widestModelColumn);
    // The reset empties the table's selection, and the flag keeps that from reaching m_selection.
    // The entry is then looked up by id at its new place: if row 0 was selected and two newer
    // answers came in, row 2 is highlighted afterwards.
    m_syncingSelection = true;
    m_model->setEntries(std::move(rows));
    m_syncingSelection = false;
    showSelectionInTable();
    // Has to follow the new rows, since it counts both the model's rows and the filtered ones.
    updateState();
}

void ProofPanelView::setSelection(const std::optional<QUuid>& id)
{
    // An id that is not in the list is kept all the same. The table then highlights nothing and
    // the detail shows its prompt, until a later refresh brings an entry with that id.
    m_selection = id;
    showSelectionInTable();
    updateDetail();
}

// Gives a copy, which stays valid when the model's rows are replaced. It is empty when nothing is
// selected or when the selected id is no longer in the list. The filter plays no part, so an entry
// it hides is still found.
std::optional<ProofLedger::Entry> ProofPanelView::selectedEntry() const
{
    if (!m_selection)
        return std::nullopt;
    const int row = m_model->rowOf(*m_selection);
    if (row < 0)
        return std::nullopt;
    return rows()[row];
}

void ProofPanelView::showSelectionInTable()
{
    // Without the flag, clearSelection() below would run the selection handler and wipe the very
    // id this function is meant to show.
    m_syncingSelection = true;
    QItemSelectionModel* selection = m_table->selectionModel();
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    // mapFromSource() gives an invalid index for a row the filter hides. The table's highlight is
    // then cleared, while m_selection stays as it is.
    const QModelIndex shown = row >= 0 ? m_filtered->mapFromSource(m_model->index(row, 0)) : QModelIndex();
    if (shown.isValid())
        selection->select(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clearSelection();
    // Lowers the flag outright and does not restore an earlier value, so a caller that raised it
    // must not count on it still being up after this call.
    m_syncingSelection = false;
}

// Copies the same JSON that exportToFile() writes. The clipboard helper gets the panel's clock
// along with the lifetime, so both the export time and the lifetime go by one clock.
void ProofPanelView::copyJSON()
{
    Clipboard::copyToClipboard(ProofLedger::exportJSON(rows(), ProofLedger::appVersion(), m_clock.now()),
                               clipboardLifetime, m_clock);
}

void ProofPanelView::exportToFile()
{
    // The file holds the rows as they are when the button is pressed, not when the dialog closes.
    const QDateTime now = m_clock.now();
    // The file name below is made from the same moment as the content, so the two cannot disagree.
    const QString text = ProofLedger::exportJSON(rows(), ProofLedger::appVersion(), now);
    const ExportFile::Request request{ProofLedger::exportFileName(now), u"JSON (*.json)"_s, u"json"_s,
                                      u"Every answer in the list, with the hardware proofs, as JSON."_s,
                                      u"Export Proof"_s};
    // The chooser runs a modal loop in which a quit may close, and so delete, this panel: nothing
    // of the panel is touched once save() returns (the alert it may open is a child of the panel).
    ExportFile::save(*this, m_chooseLocation, request, text, u"Could not save the proof file"_s, m_exportError,
                     [this](const QString& path) {
                         m_savedTo->setText(ExportFile::savedText(path));
                         m_savedTo->show();
                     });
}

void ProofPanelView::clearLedger()
{
    // The revision shown stays, so the next pass loads whatever is recorded after the clearing.
    BusyButton& busy = BusyButton::of(*m_clear);
    busy.start();
    // The ledger is emptied first, then the selection, then the rows. setRows() ends in
    // updateState(), so by the time finish() reads the empty text it already says that there is
    // nothing yet, and the detail is back to its prompt.
    m_ledger.clear();
    m_selection.reset();
    setRows({});
    // Clear, Copy and Export have nothing left to act on: the keyboard goes to the filter, and what
    // the panel now shows is said.
    busy.finish(m_emptyText->text(), m_filter);
}

// Brings everything around the table in line with the rows and the filter. It has to run after
// each change of either, and it ends by rebuilding the detail.
void ProofPanelView::updateState()
{
    // Judged by all rows and not by the filtered ones: the buttons act on the whole list, so they
    // stay enabled when the filter matches nothing.
    const bool empty = rows().isEmpty();
    for (QPushButton* button : {m_copy, m_export, m_clear})
        button->setEnabled(!empty);
    m_summary->setText(summaryText(rows()));
    if (empty)
        m_emptyText->setText(u"Nothing yet. Answers appear here as %1 asks for them."_s.arg(displayName));
    else
        m_emptyText->setText(u"No answer matches “%1”."_s.arg(m_filter->text().trimmed()));
    // Shown in two cases, each with its own text from above: the ledger has no rows, or it has
    // some and the filter hides them all. With five rows and a filter that matches none, the text
    // names the filter. In other cases the text is set but stays hidden.
    m_emptyText->setVisible(empty || m_filtered->rowCount() == 0);
    placeEmptyText();
    updateDetail();
}

// Builds the detail anew from the selected entry. The first case that fits decides: no entry, a
// hardware proof, a note, and last a description of the place. An entry with both a proof and a
// note therefore shows the proof.
void ProofPanelView::updateDetail()
{
    const QPalette colours = palette();
    const QColor secondary = DesignTokens::secondary(colours);
    const QColor primary = DesignTokens::primary(colours);
    const std::optional<ProofLedger::Entry> entry = selectedEntry();
    QString html;
    QList<DetailRow> detailRows;
    if (!entry) {
        html = paragraph(u"Select a row to see what %1 checked."_s.arg(displayName), DesignTokens::TextStyle::callout,
                         secondary);
    } else if (entry->attestation) {
        html = paragraph(checkedStatement, DesignTokens::TextStyle::caption, primary);
        detailRows = attestationRows(*entry);
    } else if (entry->note) {
        html = paragraph(*entry->note, DesignTokens::TextStyle::callout, primary);
        // The accepted servers' list is named here as well, because a turn without a proof does
        // not go through attestationRows().
        if (entry->acceptedServersList)
            detailRows.append({u"List of accepted servers"_s, *entry->acceptedServersList, false});
    } else {
        html = paragraph(placeDescription(entry->place), DesignTokens::TextStyle::callout, secondary);
    }
    if (!detailRows.isEmpty()) {
        const QString monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        html += u"<table cellspacing=\"0\" cellpadding=\"1\" width=\"100%\">"_s;
        for (const DetailRow& row : detailRows) {
            // Values can come from a server, so they are escaped before any markup is put around
            // them. The span below must come after this, or its own tags would be escaped too.
            QString value = row.value.toHtmlEscaped();
            if (row.monospaced)
                value = u"<span style=\"font-family:'%1';\">%2</span>"_s.arg(monospaced, value);
            html += u"<tr><td width=\"210\" align=\"right\" style=\"color:%1; padding-right:8px;\">%2</td>"
                    u"<td style=\"color:%3;\">%4</td></tr>"_s.arg(colourName(secondary), row.label.toHtmlEscaped(),
                                                                colourName(primary), value);
        }
        html += u"</table>"_s;
    }
    m_detail->setHtml(html);
    m_detail->document()->setDocumentMargin(SheetLayout::margin - 4);
}

// The empty text lies over the table and belongs to no layout, so its place has to be set by hand
// whenever the viewport may have changed. It keeps 24 free on either side: a viewport 900 wide
// gives a label 852 wide.
void ProofPanelView::placeEmptyText()
{
    m_emptyText->setGeometry(m_table->viewport()->rect().adjusted(24, 0, -24, 0));
}

void ProofPanelView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loads at once, so the panel does not open with old rows and wait for the first tick.
    refresh();
    // A window can get a second show event without a hide event from this panel in between being
    // acted on twice; the check keeps a running timer from being replaced.
    if (!m_refreshTimer)
        m_refreshTimer = m_clock.startTimer(refreshInterval, [this] { refresh(); }, true);
}

void ProofPanelView::hideEvent(QHideEvent* event)
{
    // A hidden panel does not poll. Nothing is lost by that: the revision last shown is kept, and
    // the next showEvent() compares it with the ledger's.
    m_refreshTimer.reset();
    QDialog::hideEvent(event);
}

void ProofPanelView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The model needs the new palette for its cells, and the detail has to be built again
        // because its HTML holds the old colours as fixed values.
        m_model->setPalette(palette());
        updateDetail();
    }
    QDialog::changeEvent(event);
}

void ProofPanelView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so the empty text is placed once the dialog has handled its new
    // size.
    QDialog::resizeEvent(event);
    placeEmptyText();
}

// The two counts are taken separately and need not add up to the total. Three answers, one from
// this computer, one with a proof and one through the relay, give "3 answers", "1 on this computer
// or your network" and "1 to Private cloud, hardware verified"; the third is only in the total. A
// refused turn adds to the local count, as countsAsLocal() has it.
QString ProofPanelView::summaryText(const QList<ProofLedger::Entry>& rows)
{
    qsizetype local = 0;
    qsizetype attested = 0;
    for (const ProofLedger::Entry& entry : rows) {
        if (ProofLedgerModel::countsAsLocal(entry.place))
            ++local;
        if (entry.attestation)
            ++attested;
    }
    QStringList parts;
    // Only exactly one row takes the singular, so an empty list reads "0 answers".
    parts << u"%1 answer%2 since %3 started"_s.arg(rows.size()).arg(rows.size() == 1 ? u""_s : u"s"_s, displayName);
    if (local > 0)
        parts << u"%1 on this computer or your network"_s.arg(local);
    if (attested > 0)
        parts << u"%1 to Private cloud, hardware verified"_s.arg(attested);
    return parts.join(u" \u00b7 "_s);
}

// Gives plain text; the caller escapes it, host names included. updateDetail() asks for it only
// when an entry has neither a proof nor a note.
QString ProofPanelView::placeDescription(const ProofLedger::Place& place)
{
    switch (place.kind()) {
    case ProofLedger::Place::Kind::thisMac:
        return u"This answer was written on this computer, so there was nothing to send and no server to check."_s;
    case ProofLedger::Place::Kind::network:
        return u"This answer was written by a model server on your network (%1). %2 has no way to check another "
               u"computer's hardware, and the connection to it is not encrypted."_s.arg(place.host(), displayName);
    // Both kinds share this text because a turn with a proof or with a reason for its refusal is
    // described by updateDetail() before it gets here.
    case ProofLedger::Place::Kind::verifiedEnclave:
    case ProofLedger::Place::Kind::enclaveRefused:
        return u"No hardware proof was recorded for this turn."_s;
    case ProofLedger::Place::Kind::zaravelCloud:
        return u"This answer came from our relay, which forwards the request to the AI company that writes the "
               u"reply. That path is not end to end encrypted, and there is no hardware proof to show for it."_s;
    case ProofLedger::Place::Kind::yourOwnService:
        return u"This answer came from an AI service you added (%1). %2's privacy guarantees do not cover it, and "
               u"whoever runs it can read what you sent."_s.arg(place.host(), productWord);
    case ProofLedger::Place::Kind::ollamaCloud:
        return u"This model answers through Ollama's cloud even though the server is on your computer or your network. "
               u"Ollama receives the request."_s;
    }
    return {};
}

// Lists the proof as label and value pairs in the order shown. Values the proof may lack, such as
// the operator or the compose hash, get no row at all when absent, so a missing value is not
// mistaken for an empty one.
QList<ProofPanelView::DetailRow> ProofPanelView::attestationRows(const ProofLedger::Entry& entry)
{
    QList<DetailRow> rows;
    // An entry without a proof gives an empty list, so the function can be called for any entry.
    if (!entry.attestation)
        return rows;
    const ProofLedger::Attestation& proof = *entry.attestation;
    rows.append({u"Stack"_s, proof.stackLabel, false});
    if (entry.acceptedServersList)
        rows.append({u"List of accepted servers"_s, *entry.acceptedServersList, false});
    if (proof.teeProvider)
        rows.append({u"Operator named in the proof"_s, *proof.teeProvider, false});
    // The time is that of the check itself, which can lie before the answer. The added words mark
    // a turn that relied on an earlier check.
    rows.append({u"Checked by this computer at"_s,
                 dateAndTime(proof.verifiedAt) + (entry.verifiedThisTurn() ? QString() : u" (reused for this turn)"_s),
                 false});
    // Zero chips can mean two things. A count of 2 reads "2"; a count of 0 reads "none" where the
    // stack requires chip evidence, and "not checked on this stack" where it does not.
    QString chips;
    if (proof.verifiedGPUCount >= 1)
        chips = QString::number(proof.verifiedGPUCount);
    else
        chips = proof.requiresGPUEvidence ? u"none"_s : u"not checked on this stack"_s;
    rows.append({u"Graphics chips (GPUs) checked"_s, chips, false});
    // The server's word about itself is listed for comparison only, and the text says so in both
    // cases.
    rows.append({u"Server's own claim"_s,
                 proof.serverClaimedVerified ? u"verified (not relied on)"_s : u"not verified (not relied on)"_s, false});
    // The last field asks for the fixed-width font, used for the hexadecimal values. A 32-byte
    // value becomes 64 characters without a space, which is why the detail wraps anywhere.
    rows.append({u"Nonce this computer sent"_s, hexString(proof.nonce), true});
    rows.append({u"Base system image (MRTD)"_s, hexString(proof.mrtd), true});
    if (proof.composeHash)
        rows.append({u"Deploy settings (compose hash)"_s, hexString(*proof.composeHash), true});
    rows.append({u"Runtime measurement (RTMR3)"_s, hexString(proof.rtmr3), true});
    rows.append({u"Signing address"_s, hexString(proof.signingAddress), true});
    rows.append({u"Key encrypted to"_s, hexString(proof.modelPublicKey), true});
    rows.append({u"Quote"_s, QString::number(proof.quote.size()) + u" bytes, in the export"_s, false});
    return rows;
}

QString ProofPanelView::introText(bool privateCloud)
{
    // The adjacent literals are joined before arg() is called, so the name is filled in wherever
    // it stands in the whole text.
    const QString rows =
        u"Every answer %1 asked a model for since it started, and where that model ran. Rows are per request, so a "
        u"turn that used tools is listed more than once. No prompt, reply or tool argument is in this list; it is "
        u"never written to disk, and quitting empties it."_s.arg(displayName);
    // A build without a private cloud must not promise a proof, so the text about proofs is left
    // out altogether.
    if (!privateCloud)
        return rows + u" This build has no private cloud, so no answer here comes with a hardware proof: each row says "
                      u"where its model ran."_s;
    return rows + u" Where an answer came from Private cloud, the row carries the hardware proof, and the export carries "
                  u"the proof itself. About a Private cloud answer: "_s
        + checksStatement;
}

QString ProofPanelView::howToCheckText(bool privateCloud)
{
    // The program's connections ignore proxy settings (the address it checks is the one it
    // reaches), so an explicit proxy sees nothing of them; a transparent one, fed by a redirect
    // rule, does. Its certificate has to be in the system's trusted certificates, which the
    // program's connections use.
    const QString program = QString::fromUtf16(Constants::programName);
    // The proxy has to run as another user because the redirect rule matches by the owner of the
    // traffic. Run under the same account, the proxy's own connections to port 443 would be sent
    // back to it in a loop. Port 8080 in the rule is where mitmproxy listens by default, so the
    // two commands belong together.
    const QString watch =
        u"Watch the words leave. %1 does not use proxy settings (it connects to each host itself), so catch its "
        u"traffic with mitmproxy in transparent mode: run \"mitmproxy --mode transparent\" as another user, send your "
        u"account's HTTPS to it with \"sudo iptables -t nat -A OUTPUT -p tcp --dport 443 -m owner --uid-owner $USER -j "
        u"REDIRECT --to-port 8080\" (-D instead of -A removes it), and trust its certificate system-wide "
        u"(update-ca-certificates). "_s.arg(displayName);
    // The program's name is used here, not its display name as in the text above.
    const QString hosts = u"OpenSnitch shows which hosts %1 contacts; the Network Ledger in Settings lists them with the "
                          u"feature behind each."_s.arg(program);
    // A build without a private cloud has no encrypted path and no hardware proof to re-check:
    // the one check left is the traffic itself.
    if (!privateCloud)
        return u"One check, and it does not ask you to trust %1.\n"_s.arg(productWord) + watch
            + u"A request to an AI service you added carries the chat as text; a question about the screen should show "
              u"no AI request leaving at all. "_s
            + hosts;
    // May be empty; the closing sentence with the page's address is then left out.
    static const QString proofPage = QString::fromUtf16(NetworkBuildSettings::proofPageUrl);
    // arg() applies only to the first literal, and the other parts are appended after it, already
    // filled in. The byte positions named below describe the 64-byte REPORTDATA field of a TDX
    // quote: the signing address takes bytes 0 to 19 and the nonce bytes 32 to 63. They must stay
    // in step with what the program itself checks, or a reader who follows the steps would find a
    // mismatch in a good proof.
    return u"Two checks, and neither one asks you to trust %1.\n1. "_s.arg(productWord) + watch
        + u"On the Private cloud's encrypted path the message contents in the request body are hexadecimal and nothing "
          u"else: no prompt, no memory notes, no tool names. A question about the screen should show no AI request "
          u"leaving at all. "_s
        + hosts
        + u"\n2. Re-check the hardware proof. It covers the server's hardware and base system image, not every program "
          u"its operator runs. Press Export below and open the JSON: each Private cloud turn carries the Intel TDX quote "
          u"this computer verified, the nonce it generated and the measurements it matched. Confirm that the last 32 "
          u"bytes of the quote's REPORTDATA are that nonce and the first 20 the signing address, run the quote through "
          u"dstack-verifier or Phala's Trust Center, and compare the base system image (MRTD) with the measurement "
          u"published for that stack. A quote that fails, or an MRTD that does not match, is worth reporting (Report a "
          u"problem, in Settings \u2192 General)."_s
        + (proofPage.isEmpty()
               ? QString()
               : u"\nThe full write-up, including what these checks do not cover, is at "_s + proofPage + u'.');
}
