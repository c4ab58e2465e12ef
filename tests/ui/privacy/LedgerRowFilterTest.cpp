#include "ui/privacy/LedgerRowFilter.h"

#include <QtGui/QStandardItemModel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int searchRole = Qt::UserRole + 1;

}  // namespace

// The filter keeps the rows whose search text contains the filter text without regard to case, as a
// case-insensitive search answers, whether both sides are plain ASCII or not (a Kelvin sign matches
// "k", an umlaut its capital), and keeps the source's order.
TEST(LedgerRowFilter, KeepsTheRowsThatContainTheTextWithoutRegardToCase)
{
    const QStringList texts{u"api.zaravel.app\nAI model\nnone\nZaravel\nHTTP 200"_s,
                            u"STUDIO.local\nAI model\nMemory notes\nYour network\nIn flight"_s,
                            u"news.example.com\nWeb page\nnone\nThird party\nThe connection timed out."_s,
                            u"bücher.example\nWeb page\nnone\nThird party\nBlocked"_s,
                            u"\u212Aelvin.example\nWeb page\nnone\nThird party\nFailed"_s,
                            u"s\nx"_s};
    QStandardItemModel model(int(texts.size()), 1);
    for (int row = 0; row < texts.size(); ++row)
        model.setData(model.index(row, 0), texts[row], searchRole);
    LedgerRowFilter filter(searchRole);
    filter.setSourceModel(&model);

    for (const QString& text : {u"studio"_s, u"Studio"_s, u"HTTP"_s, u"http 2"_s, u"s"_s, u"example"_s,
                                u"BÜCHER"_s, u"Bücher"_s, u"kelvin"_s, u"KELVIN"_s, u"\u212Aelvin"_s, u"nowhere"_s,
                                u"timed out."_s, u"\nweb"_s, u"x"_s, u"s\nx"_s, u"s\nxy"_s}) {
        SCOPED_TRACE(text.toStdString());
        filter.setFilterText(text);
        QStringList expected;
        for (const QString& searchText : texts) {
            if (searchText.contains(text, Qt::CaseInsensitive))
                expected << searchText;
        }
        QStringList shown;
        for (int row = 0; row < filter.rowCount(); ++row)
            shown << filter.index(row, 0).data(searchRole).toString();
        EXPECT_EQ(shown, expected);
    }
    EXPECT_EQ(filter.rowCount(), 0);
    filter.setFilterText({});
    EXPECT_EQ(filter.rowCount(), texts.size());
}
