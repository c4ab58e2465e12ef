#include "ui/privacy/LedgerColumns.h"

#include <QtCore/QEvent>
#include <QtCore/QtMath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <numeric>

namespace LedgerColumns {

namespace {

// Shares `amount` points between the columns `among` in proportion to `weights` (one per column,
// 0 for a column that takes none), adding to `widths`. Whole points; the points that rounding leaves
// go one each to the columns with the largest remainders, so exactly `amount` is shared.
void shareOut(QList<int>& widths, const QList<qint64>& weights, qint64 amount)
{
    const qint64 total = std::accumulate(weights.cbegin(), weights.cend(), qint64(0));
    if (amount <= 0 || total <= 0)
        return;
    qint64 given = 0;
    QList<std::pair<qint64, int>> remainders;
    for (int i = 0; i < widths.size(); ++i) {
        if (weights.at(i) <= 0)
            continue;
        const qint64 share = amount * weights.at(i) / total;
        widths[i] += int(share);
        given += share;
        remainders.append({amount * weights.at(i) % total, i});
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qint64 left = amount - given, next = 0; left > 0; --left, ++next)
        ++widths[remainders.at(int(next % remainders.size())).second];
}

}  // namespace

QList<int> share(const QList<Width>& columns, const QList<int>& needed, int room)
{
    const int count = int(columns.size());
    QList<int> widths(count);
    QList<qint64> needs(count, 0);
    QList<qint64> ideals(count, 0);
    QList<qint64> slack(count, 0);
    for (int i = 0; i < count; ++i) {
        const Width& column = columns.at(i);
        const int texts = i < needed.size() ? needed.at(i) : 0;
        widths[i] = column.fixed ? std::max(column.ideal, texts) : column.ideal;
        if (!column.fixed) {
            needs[i] = std::max(0, texts - column.ideal);
            ideals[i] = column.ideal;
            slack[i] = std::max(0, column.ideal - column.minimum);
        }
    }
    const qint64 used = std::accumulate(widths.cbegin(), widths.cend(), qint64(0));
    if (used <= room) {
        const qint64 spare = room - used;
        const qint64 needing = std::accumulate(needs.cbegin(), needs.cend(), qint64(0));
        if (spare <= needing) {
            // The smaller needs are met whole first, so a column short of a few points (a result
            // text) reads whole; the rest share out what remains equally, as far as each needs.
            QList<int> needy;
            for (int i = 0; i < count; ++i) {
                if (needs.at(i) > 0)
                    needy.append(i);
            }
            std::stable_sort(needy.begin(), needy.end(), [&](int a, int b) { return needs.at(a) < needs.at(b); });
            qint64 left = spare;
            for (int at = 0; at < needy.size(); ++at) {
                const int column = needy.at(at);
                const qint64 given = at + 1 == needy.size() ? left : std::min(needs.at(column), left / (needy.size() - at));
                widths[column] += int(given);
                left -= given;
            }
        } else {
            for (int i = 0; i < count; ++i)
                widths[i] += int(needs.at(i));
            shareOut(widths, ideals, spare - needing);
        }
        return widths;
    }
    // Too narrow: the flexible columns give way down to their minimums.
    const qint64 short_ = used - room;
    const qint64 available = std::accumulate(slack.cbegin(), slack.cend(), qint64(0));
    if (short_ >= available) {
        for (int i = 0; i < count; ++i)
            widths[i] -= int(slack.at(i));
        return widths;
    }
    QList<int> taken(count, 0);
    shareOut(taken, slack, short_);
    for (int i = 0; i < count; ++i)
        widths[i] -= taken.at(i);
    return widths;
}

Fitter::Fitter(QTableView& table, QList<Width> columns)
    : QObject(&table), m_table(table), m_columns(std::move(columns)), m_needed(m_columns.size(), 0)
{
    setObjectName(QStringLiteral("ledgerColumnFitter"));
    QHeaderView& header = *table.horizontalHeader();
    for (int column = 0; column < m_columns.size(); ++column)
        header.setSectionResizeMode(column, m_columns.at(column).fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
    table.viewport()->installEventFilter(this);
    fit();
}

Fitter* Fitter::of(const QTableView& table)
{
    return table.findChild<Fitter*>(QStringLiteral("ledgerColumnFitter"), Qt::FindDirectChildrenOnly);
}

void Fitter::needRoomFor(int column, const QStringList& texts, int maximumWidth)
{
    if (column < 0 || column >= m_needed.size())
        return;
    // The item views' text margin on each side of a cell.
    const int margins = 2 * (m_table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_table) + 1);
    int widest = m_table.horizontalHeader()->sectionSizeHint(column);
    for (const QString& text : texts) {
        // Measured as a cell lays it out (its natural width has fractions a font metric rounds
        // away), and a point to spare.
        QTextLayout layout(text, m_table.font());
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        widest = std::max(widest, qCeil(line.naturalTextWidth()) + 1 + margins);
    }
    widest = std::min(widest, maximumWidth);
    if (widest <= m_needed.at(column))
        return;
    m_needed[column] = widest;
    fit();
}

bool Fitter::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: as the table is destroyed its viewport's events still come here, and
    // the table is then no longer a scroll area to ask for its viewport.
    if (event->type() == QEvent::Resize && watched == m_table.viewport())
        fit();
    return false;
}

void Fitter::fit()
{
    QHeaderView& header = *m_table.horizontalHeader();
    const QList<int> widths = share(m_columns, m_needed, m_table.viewport()->width());
    for (int column = 0; column < widths.size() && column < header.count(); ++column) {
        if (header.sectionSize(column) != widths.at(column))
            header.resizeSection(column, widths.at(column));
    }
}

}  // namespace LedgerColumns
