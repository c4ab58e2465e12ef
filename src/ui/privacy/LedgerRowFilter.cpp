#include "ui/privacy/LedgerRowFilter.h"

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Whether `haystack` contains `needle` (ASCII, in lower case) without regard to case; empty when the
// haystack holds a character beyond ASCII. For ASCII on both sides this is what a case-insensitive
// search answers (their case folding is A-Z to a-z), without folding every character through the
// Unicode tables; beyond ASCII (a Kelvin sign folds to "k") that search is asked instead.
std::optional<bool> containsAscii(QStringView haystack, QStringView needle)
{
    if (!isAscii(haystack))
        return std::nullopt;
    const qsizetype last = haystack.size() - needle.size();
    for (qsizetype at = 0; at <= last; ++at) {
        qsizetype matched = 0;
        while (matched < needle.size() && asciiLower(haystack[at + matched].unicode()) == needle[matched].unicode())
            ++matched;
        if (matched == needle.size())
            return true;
    }
    return false;
}

}  // namespace

LedgerRowFilter::LedgerRowFilter(int searchRole, QObject* parent)
    : QSortFilterProxyModel(parent), m_searchRole(searchRole)
{
}

void LedgerRowFilter::setFilterText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_asciiText = isAscii(text) ? std::optional<QString>(text.toLower()) : std::nullopt;
    // The mapping of rows is dropped and made again, once, when the view next asks for the rows.
    invalidate();
}

bool LedgerRowFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_text.isEmpty())
        return true;
    const QAbstractItemModel* source = sourceModel();
    const QString searchText = source->data(source->index(sourceRow, 0, sourceParent), m_searchRole).toString();
    if (m_asciiText) {
        if (const std::optional<bool> found = containsAscii(searchText, *m_asciiText))
            return *found;
    }
    return searchText.contains(m_text, Qt::CaseInsensitive);
}
