/*
 * Keeps a table of ledger entries in step with each new list by changing rows in place where it
 * can. New entries are matched to old rows by id: if the kept ones hold their order, rows that are
 * gone are removed first, then new ones are inserted and changed ones updated; otherwise the model
 * resets. Two text caches run parallel to the entries, so a change to the rows has to be made in
 * all three. data() fills the caches on the first request for a row and reads from them
 * afterwards.
 */
#include "ui/privacy/NetworkLedgerModel.h"

#include "network/EgressGate.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;

namespace {

// The locale's short time format with seconds added where it has none.
QString timeFormatWithSeconds(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(u's')) {
        // "h:mm AP" becomes "h:mm:ss AP": the seconds go right after the last "mm", so a marker
        // behind the time stays at the end.
        const qsizetype minutes = format.lastIndexOf(u"mm"_s);
        if (minutes >= 0)
            format.insert(minutes + 2, u":ss"_s);
        else
            format = u"HH:mm:ss"_s;
    }
    return format;
}

}  // namespace

NetworkLedgerModel::NetworkLedgerModel(QObject* parent)
    : QAbstractTableModel(parent), m_palette(QGuiApplication::palette())
{
}

void NetworkLedgerModel::setEntries(QList<NetworkLedger::Entry> entries)
{
    // Where each new entry stands; ids repeat nowhere in a ledger.
    QHash<QUuid, qsizetype> newRow;
    newRow.reserve(entries.size());
    for (qsizetype row = 0; row < entries.size(); ++row)
        newRow.insert(entries.at(row).id, row);
    // The entries kept must keep their order among themselves, or the list is told anew.
    qsizetype last = -1;
    // A hash smaller than the list means two entries share an id; rows could not be matched one to
    // one, so the model resets.
    bool keptInOrder = newRow.size() == entries.size();
    for (qsizetype row = 0; keptInOrder && row < m_entries.size(); ++row) {
        const auto found = newRow.constFind(m_entries.at(row).id);
        if (found == newRow.cend())
            continue;
        // Old rows A, B, C against new D, A, C: A is found at 1, B is skipped, C is at 2, so the
        // order holds. Against new C, A, row A gives 1 and then C gives 0, which leads to a reset.
        keptInOrder = *found > last;
        last = *found;
    }
    if (!keptInOrder) {
        beginResetModel();
        m_entries = std::move(entries);
        m_texts.assign(std::size_t(m_entries.size()), std::nullopt);
        m_search.assign(std::size_t(m_entries.size()), std::nullopt);
        endResetModel();
        return;
    }
    // Removal comes first because insertAndUpdate walks both lists side by side and needs the rows
    // left to appear in the new list in the same order.
    removeRowsNotIn(newRow);
    insertAndUpdate(entries);
}

void NetworkLedgerModel::removeRowsNotIn(const QHash<QUuid, qsizetype>& newRow)
{
    // Runs of rows gone (cleared, or dropped as the oldest), from the bottom up.
    for (qsizetype row = m_entries.size(); row-- > 0;) {
        if (newRow.contains(m_entries.at(row).id))
            continue;
        qsizetype first = row;
        while (first > 0 && !newRow.contains(m_entries.at(first - 1).id))
            --first;
        // Both row numbers here are inclusive, while the erase calls take an end one past the
        // last. With rows A, b, c, D and b and c gone, row is 2 and first is 1: the view is told 1
        // to 2 and two elements leave each list.
        beginRemoveRows({}, int(first), int(row));
        m_entries.remove(first, row - first + 1);
        m_texts.erase(m_texts.begin() + first, m_texts.begin() + row + 1);
        m_search.erase(m_search.begin() + first, m_search.begin() + row + 1);
        endRemoveRows();
        // The row above first is kept or does not exist; the loop's own decrement moves on to it.
        row = first;
    }
}

void NetworkLedgerModel::insertAndUpdate(const QList<NetworkLedger::Entry>& entries)
{
    // The rows left are the entries kept, in the new order: each run of new entries goes in before
    // the kept row it precedes, and a kept row whose connection moved on (ended, counted more bytes)
    // changes in place. Rows that stay are never told anew, so the row a reader is on stays quiet.
    qsizetype row = 0;
    for (qsizetype next = 0; next < entries.size();) {
        if (row < m_entries.size() && m_entries.at(row).id == entries.at(next).id) {
            if (!(m_entries.at(row) == entries.at(next))) {
                m_entries[row] = entries.at(next);
                // The cached texts go before the signal, since a view or filter may ask for the
                // row again while it is being emitted.
                m_texts[std::size_t(row)].reset();
                m_search[std::size_t(row)].reset();
                Q_EMIT dataChanged(index(int(row), 0), index(int(row), numberOfColumns - 1));
            }
            ++row;
            ++next;
            continue;
        }
        // The run ends at the entry the current kept row matches, or at the end of the list when
        // no kept row is left. With A, C kept and D, E, A, C new, end is 2: two rows go in at 0,
        // then row and next are both 2 and A matches.
        qsizetype end = next + 1;
        while (end < entries.size() && !(row < m_entries.size() && m_entries.at(row).id == entries.at(end).id))
            ++end;
        const qsizetype count = end - next;
        beginInsertRows({}, int(row), int(row + count - 1));
        // Blank entries make the room and are overwritten before endInsertRows tells the views.
        m_entries.insert(row, count, NetworkLedger::Entry());
        std::copy(entries.begin() + next, entries.begin() + end, m_entries.begin() + row);
        m_texts.insert(m_texts.begin() + row, std::size_t(count), std::nullopt);
        m_search.insert(m_search.begin() + row, std::size_t(count), std::nullopt);
        endInsertRows();
        row += count;
        next = end;
    }
}

void NetworkLedgerModel::setPalette(const QPalette& palette)
{
    m_palette = palette;
    // The cached texts hold no colours, so they stay valid and the foreground role alone is told.
    // An empty model has no last row to name.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, numberOfColumns - 1), {Qt::ForegroundRole});
}

int NetworkLedgerModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int NetworkLedgerModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : numberOfColumns; }

QString NetworkLedgerModel::shortResult(const EgressOutcome& outcome)
{
    switch (outcome.kind()) {
    case EgressOutcome::Kind::failed:
        return u"Failed"_s;
    case EgressOutcome::Kind::blocked:
        return u"Blocked"_s;
    case EgressOutcome::Kind::completed:
    case EgressOutcome::Kind::inFlight:
    case EgressOutcome::Kind::stopped:
        return outcome.label();
    }
    return outcome.label();
}

QString NetworkLedgerModel::timeOfDay(const QDateTime& time)
{
    // The user's locale (the system's, unless the program chose another); its format is worked
    // out once for each locale.
    const QLocale locale;
    static QString formatLocale;
    static QString format;
    // An empty format marks the first call; a different locale name makes the format anew.
    if (format.isEmpty() || formatLocale != locale.name()) {
        formatLocale = locale.name();
        format = timeFormatWithSeconds(locale);
    }
    return locale.toString(time.toLocalTime().time(), format);
}

QStringList NetworkLedgerModel::widestTimesOfDay()
{
    QStringList times;
    const QDate day(2025, 3, 7);
    for (int hour = 0; hour < 24; ++hour)
        times.append(timeOfDay(QDateTime(day, QTime(hour, 58, 58))));
    return times;
}

QString NetworkLedgerModel::placeLabel(const QString& host) const
{
    auto found = m_places.constFind(host);
    if (found == m_places.cend())
        found = m_places.insert(host, label(EgressGate::networkPlace(host)));
    return *found;
}

const NetworkLedgerModel::RowText& NetworkLedgerModel::rowText(int row) const
{
    // The reference returned points into m_texts and holds until rows are next inserted, removed
    // or reset; data() copies the string out at once.
    std::optional<RowText>& cached = m_texts[std::size_t(row)];
    if (!cached) {
        const NetworkLedger::Entry& entry = m_entries[row];
        RowText cells;
        cells[timeColumn] = timeOfDay(entry.startedAt);
        cells[hostColumn] = entry.host;
        cells[featureColumn] = label(entry.feature);
        cells[yourDataColumn] = entry.carryingLabel();
        cells[sentColumn] = NetworkLedgerView::byteText(entry.bytesSent);
        cells[receivedColumn] = NetworkLedgerView::byteText(entry.bytesReceived);
        cells[whereColumn] = placeLabel(entry.host);
        cells[resultColumn] = shortResult(entry.outcome);
        cached = std::move(cells);
    }
    return *cached;
}

const QString& NetworkLedgerModel::searchText(int row) const
{
    std::optional<QString>& cached = m_search[std::size_t(row)];
    if (!cached) {
        const NetworkLedger::Entry& entry = m_entries[row];
        // The line breaks keep a filter text typed on one line from matching across the end of one
        // field and the start of the next.
        cached = entry.host + u'\n' + label(entry.feature) + u'\n' + entry.carryingLabel() + u'\n'
                 + placeLabel(entry.host) + u'\n' + entry.outcome.label();
    }
    return *cached;
}

QVariant NetworkLedgerModel::data(const QModelIndex& index, int role) const
{
    // The row and column index the caches unchecked further down, so an index out of range has to
    // stop here.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= numberOfColumns)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return rowText(index.row())[std::size_t(column)];
    case searchTextRole:
        return searchText(index.row());
    case Qt::ToolTipRole:
        // Host names and failure messages come from outside: shown as they are.
        switch (column) {
        case hostColumn:
        case featureColumn:
        case yourDataColumn:
            return OutsideText::toolTip(rowText(index.row())[std::size_t(column)]);
        case resultColumn:
            // The cell shortens a failure or a block to one word; the tooltip carries the full
            // label.
            return OutsideText::toolTip(m_entries[index.row()].outcome.label());
        default:
            return {};
        }
    case Qt::ForegroundRole: {
        const NetworkLedger::Entry& entry = m_entries[index.row()];
        if (column == yourDataColumn && entry.carrying.empty())
            return DesignTokens::secondary(m_palette);
        if (column == resultColumn)
            return entry.outcome.kind() == EgressOutcome::Kind::blocked ? DesignTokens::warning()
                                                                         : DesignTokens::secondary(m_palette);
        // An empty value leaves the colour to the view.
        return {};
    }
    case Qt::TextAlignmentRole:
        if (column == sentColumn || column == receivedColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant NetworkLedgerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row numbers of a vertical header come from the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles must follow the order of the Column enum, since the section number picks them
    // directly.
    static const std::array<QString, numberOfColumns> titles{u"Time"_s,  u"Host"_s,     u"Feature"_s, u"Your data"_s,
                                                         u"Sent"_s,  u"Received"_s, u"Where"_s,   u"Result"_s};
    if (section < 0 || section >= numberOfColumns)
        return {};
    return titles[std::size_t(section)];
}
