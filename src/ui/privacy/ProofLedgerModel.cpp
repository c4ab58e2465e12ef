/*
 * Presents a copy of the ledger's entries as a flat, read-only table whose cell texts are built
 * lazily. setEntries() swaps the rows and empties the text cache inside one reset; data() then
 * goes through rowText(), which fills a row's cells and its search text together on first use.
 * Colours are worked out on each call from the entry and the palette, so a palette change leaves
 * the cached texts valid. The static lists of possible texts come from the same functions that
 * fill the cells, so widths measured from them follow any change of wording.
 */
#include "ui/privacy/ProofLedgerModel.h"

#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/OutsideText.h"

#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;

// Starts with the application's palette, so the cells have colours before a view hands over its
// own.
ProofLedgerModel::ProofLedgerModel(QObject* parent) : QAbstractTableModel(parent), m_palette(QGuiApplication::palette())
{
}

void ProofLedgerModel::setEntries(QList<ProofLedger::Entry> entries)
{
    // Entries and cache change within one reset, so a view cannot read an old text for a new row.
    // The reset also voids the views' indexes and selection: a caller that wants to keep a
    // selection has to find the entry again by its id.
    beginResetModel();
    m_entries = std::move(entries);
    // One empty slot per row. rowText() indexes this vector unchecked, so it must stay as long as
    // m_entries.
    m_texts.assign(std::size_t(m_entries.size()), std::nullopt);
    endResetModel();
}

// A linear search that gives a row of this model; a view behind a filter has to map it to its own
// row.
int ProofLedgerModel::rowOf(const QUuid& id) const
{
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].id == id)
            return int(row);
    }
    return -1;
}

void ProofLedgerModel::setPalette(const QPalette& palette)
{
    m_palette = palette;
    // Without rows the last index would be row -1, so nothing is sent. Only the foreground role is
    // named, because no text depends on the palette.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, numberOfColumns - 1), {Qt::ForegroundRole});
}

// A valid parent is a cell, and the cells of a table have no children.
int ProofLedgerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

int ProofLedgerModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : numberOfColumns; }

QString ProofLedgerModel::whereLabel(const ProofLedger::Place& place)
{
    switch (place.kind()) {
    case ProofLedger::Place::Kind::thisMac:
        return u"This computer"_s;
    case ProofLedger::Place::Kind::network:
        return u"Your network"_s;
    case ProofLedger::Place::Kind::verifiedEnclave:
        return u"Private cloud"_s;
    case ProofLedger::Place::Kind::enclaveRefused:
        return u"Refused"_s;
    case ProofLedger::Place::Kind::zaravelCloud:
        return u"Our relay"_s;
    case ProofLedger::Place::Kind::yourOwnService:
        return u"Your own service"_s;
    case ProofLedger::Place::Kind::ollamaCloud:
        return u"Ollama's cloud"_s;
    }
    return {};
}

namespace {

// One sample of each kind that whereLabel() names, with empty details. A new kind has to be added
// here too, or its label is not measured for the column.
QList<ProofLedger::Place> everyPlace()
{
    using Place = ProofLedger::Place;
    return {Place::thisMac({}),         Place::network({}, {}),        Place::verifiedEnclave({}),
            Place::enclaveRefused({}),  Place::zaravelCloud({}),       Place::yourOwnService({}, {}),
            Place::ollamaCloud({})};
}

}  // namespace

QStringList ProofLedgerModel::allWhereLabels()
{
    QStringList labels;
    for (const ProofLedger::Place& place : everyPlace())
        labels.append(whereLabel(place));
    return labels;
}

QStringList ProofLedgerModel::allResultTexts()
{
    QStringList texts;
    for (const ProofLedger::Place& place : everyPlace()) {
        ProofLedger::Entry entry;
        entry.place = place;
        texts.append(entry.resultText());
    }
    // A private-cloud turn: verified for this turn, or earlier; a refused one: nothing was sent.
    ProofLedger::Entry verified;
    // The epoch is only a fixed point; what counts is the gap between the two times. Equal times
    // give the text for a check made in this turn, and a check one day earlier gives the text for
    // a reused one.
    verified.startedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    verified.attestation.emplace();
    verified.attestation->verifiedAt = verified.startedAt;
    texts.append(verified.resultText());
    verified.attestation->verifiedAt = verified.startedAt.addDays(-1);
    texts.append(verified.resultText());
    ProofLedger::Entry refused;
    // Assigning an empty string still makes the note present, which differs from the entries above
    // that have none.
    refused.note = QString();
    texts.append(refused.resultText());
    return texts;
}

// Gives 19 texts: "none", as rowText() shows for an entry without a proof, and the summaries for 0
// to 8 chips, with and without chip evidence required (2 times 9).
QStringList ProofLedgerModel::allCheckedTexts()
{
    QStringList texts{u"none"_s};
    ProofLedger::Attestation attestation;
    for (const bool requiresGPUEvidence : {false, true}) {
        attestation.requiresGPUEvidence = requiresGPUEvidence;
        for (int chips = 0; chips <= 8; ++chips) {
            attestation.verifiedGPUCount = chips;
            texts.append(attestation.summary());
        }
    }
    return texts;
}

bool ProofLedgerModel::wherePrimary(const ProofLedger::Place& place) { return countsAsLocal(place); }

bool ProofLedgerModel::countsAsLocal(const ProofLedger::Place& place)
{
    switch (place.kind()) {
    case ProofLedger::Place::Kind::thisMac:
    case ProofLedger::Place::Kind::network:
    // A refused turn counts as local because nothing was sent for it.
    case ProofLedger::Place::Kind::enclaveRefused:
        return true;
    // A kind not listed above counts as having left the user's network until it is added here.
    default:
        return false;
    }
}

const ProofLedgerModel::RowText& ProofLedgerModel::rowText(int row) const
{
    // The row must be in range, which data() checks first. The reference returned points into the
    // cache and holds only until the next setEntries().
    std::optional<RowText>& cached = m_texts[std::size_t(row)];
    if (!cached) {
        const ProofLedger::Entry& entry = m_entries[row];
        RowText text;
        text.cells[timeColumn] = NetworkLedgerModel::timeOfDay(entry.startedAt);
        text.cells[whereColumn] = whereLabel(entry.place);
        text.cells[modelColumn] = entry.place.model();
        text.cells[purposeColumn] = entry.purpose;
        text.cells[yourDataColumn] = entry.carryingText();
        text.cells[checkedColumn] = entry.attestation ? entry.attestation->summary() : u"none"_s;
        text.cells[resultColumn] = entry.resultText();
        QStringList parts(text.cells.begin(), text.cells.end());
        // The host and the note join the cells so that the filter finds a row by them too. The
        // line break between parts keeps a one-line filter text from matching across the end of
        // one cell and the start of the next.
        parts << entry.place.host() << entry.note.value_or(QString());
        text.search = parts.join(u'\n');
        cached = std::move(text);
    }
    return *cached;
}

QVariant ProofLedgerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= numberOfColumns)
        return {};
    const int column = index.column();
    const ProofLedger::Entry& entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return rowText(index.row()).cells[std::size_t(column)];
    case searchTextRole:
        return rowText(index.row()).search;
    case entryIdRole:
        return entry.id;
    case Qt::ToolTipRole:
        switch (column) {
        // Model names, attestation summaries and server messages come from outside: shown as they are.
        case modelColumn:
        case yourDataColumn:
            return OutsideText::toolTip(rowText(index.row()).cells[std::size_t(column)]);
        case checkedColumn:
            return OutsideText::toolTip(entry.attestation ? entry.attestation->summary()
                                                          : u"No hardware proof applies to this turn."_s);
        case resultColumn:
            // The note, when there is one, replaces the result text here.
            return OutsideText::toolTip(entry.note.value_or(entry.resultText()));
        default:
            return {};
        }
    case Qt::ForegroundRole:
        switch (column) {
        case whereColumn:
            return wherePrimary(entry.place) ? DesignTokens::primary(m_palette) : DesignTokens::secondary(m_palette);
        case yourDataColumn:
            return entry.carrying.empty() ? DesignTokens::secondary(m_palette) : DesignTokens::primary(m_palette);
        case checkedColumn:
            return DesignTokens::secondary(m_palette);
        case resultColumn:
            return entry.note ? DesignTokens::warning() : DesignTokens::secondary(m_palette);
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant ProofLedgerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must follow the Column enum, since the section number is the index.
    static const std::array<QString, numberOfColumns> titles{u"Time"_s, u"Where it ran"_s, u"Model"_s,  u"For"_s,
                                                             u"Your data"_s, u"Checked"_s, u"Result"_s};
    if (section < 0 || section >= numberOfColumns)
        return {};
    return titles[std::size_t(section)];
}
