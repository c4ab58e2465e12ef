/*
 * Turns weather facts into a header (symbol, place and condition, high and low) and a row of
 * details below a rule. The constructor picks the symbol from the condition's wording and makes a
 * text for each fact present; absent facts stay empty and take no room. Layout fits the texts,
 * stores their rectangles and maps the reading lines onto the card, and painting draws from those
 * stored rectangles, so it needs a layout first. The reading lines and the details share one
 * limit, on which the row mapping depends.
 */
#include "ui/answers/WeatherCardView.h"

#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>

#include <numeric>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal padding = 14;
constexpr qreal partSpacing = 10;
constexpr qreal headerSpacing = 12;
constexpr qreal minimumGap = 12;
constexpr qreal symbolSize = 30;
constexpr qreal placeLineSpacing = 1;
constexpr qreal detailSpacing = 18;
constexpr qreal detailLineSpacing = 2;
constexpr qreal cornerRadius = 12;

// Header lines come first, then one line per shown detail, such as "Oslo: Light rain", "High 12,
// Low 5", "Wind: 4 m/s". Layout finds the number of header lines by subtracting the details, so a
// new line must go before them or be counted there.
QStringList readingOf(const MarkdownRenderer::WeatherInfo& info)
{
    QStringList lines;
    QString headline = info.location.value_or(QString());
    // The colon appears only between two parts; a condition without a place stands alone.
    if (info.condition)
        headline += (headline.isEmpty() ? QString() : u": "_s) + *info.condition;
    if (!headline.isEmpty())
        lines.append(headline);
    QStringList temperatures;
    if (info.high)
        temperatures.append(u"High "_s + *info.high);
    if (info.low)
        temperatures.append(u"Low "_s + *info.low);
    if (!temperatures.isEmpty())
        lines.append(temperatures.join(u", "_s));
    for (qsizetype i = 0; i < info.details.size() && i < WeatherCardView::shownDetails; ++i)
        lines.append(info.details[i].label + u": "_s + info.details[i].value);
    return lines;
}

// The symbols are drawn in one colour each, chosen like their multicolour renderings: sun in warm
// yellow, rain and storms in blue, snow in a pale blue, clouds, fog and wind in grey.
QColor symbolColour(const QString& symbol, const QPalette& palette)
{
    const bool dark = AnswerCardStyle::isDark(palette);
    if (symbol == u"sun.max.fill" || symbol == u"cloud.sun.fill")
        return dark ? QColor(0xff, 0xcc, 0x33) : QColor(0xf0, 0xa2, 0x00);
    if (symbol == u"cloud.rain.fill" || symbol == u"cloud.drizzle.fill" || symbol == u"cloud.bolt.rain.fill")
        return dark ? QColor(0x64, 0xa8, 0xff) : QColor(0x1e, 0x6f, 0xd9);
    if (symbol == u"cloud.snow.fill")
        return dark ? QColor(0xa8, 0xd4, 0xff) : QColor(0x4a, 0x90, 0xc8);
    return DesignTokens::secondary(palette);
}

}  // namespace

QString WeatherCardView::symbolName(const std::optional<QString>& condition)
{
    const QString text = condition.value_or(QString()).toLower();
    // The first matching rule wins, so the order decides mixed wordings: "Thunderstorm with rain"
    // gives the storm symbol, and "Partly cloudy" meets "partly" before "cloud".
    static const std::vector<std::pair<QStringList, QString>> rules{
        {{u"thunder"_s, u"storm"_s}, u"cloud.bolt.rain.fill"_s},
        {{u"drizzle"_s}, u"cloud.drizzle.fill"_s},
        {{u"rain"_s, u"shower"_s}, u"cloud.rain.fill"_s},
        {{u"snow"_s, u"flurr"_s}, u"cloud.snow.fill"_s},
        {{u"fog"_s, u"mist"_s, u"haze"_s}, u"cloud.fog.fill"_s},
        {{u"wind"_s}, u"wind"_s},
        {{u"partly"_s, u"partial"_s}, u"cloud.sun.fill"_s},
        {{u"cloud"_s, u"overcast"_s}, u"cloud.fill"_s},
        {{u"clear"_s, u"sun"_s}, u"sun.max.fill"_s},
    };
    for (const auto& [words, symbol] : rules) {
        for (const QString& word : words) {
            // Matches inside words too, so "sun" covers "sunny" and "flurr" covers "flurries".
            if (text.contains(word))
                return symbol;
        }
    }
    // Also the result for a missing condition, whose empty text contains none of the words.
    return u"cloud.sun.fill"_s;
}

WeatherCardView::WeatherCardView(MarkdownRenderer::WeatherInfo info, qreal pointSize)
    : AnswerCardBlock(readingOf(info), pointSize), m_symbol(symbolName(info.condition))
{
    if (info.location)
        m_location = CardText(*info.location, DesignTokens::systemFont(locationPointSize(pointSize)), 1);
    if (info.condition)
        m_condition = CardText(*info.condition, DesignTokens::systemFont(conditionPointSize(pointSize), QFont::Medium), 2);
    if (info.high)
        m_high = CardText(*info.high, DesignTokens::systemFont(highPointSize(pointSize), QFont::DemiBold), 1);
    // The short "L" is only drawn; the reading line spells out "Low".
    if (info.low)
        m_low = CardText(u"L "_s + *info.low, DesignTokens::systemFont(lowPointSize(pointSize)), 1);
    QFont labelFont = DesignTokens::systemFont(detailLabelPointSize(pointSize), QFont::Medium);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // Must stop at the same count as the reading lines. The rectangle starts empty and is filled
    // in by layout.
    for (qsizetype i = 0; i < info.details.size() && i < shownDetails; ++i)
        m_details.push_back(Detail{CardText(info.details[i].label.toUpper(), labelFont, 1),
                                   CardText(info.details[i].value,
                                            DesignTokens::systemFont(detailValuePointSize(pointSize), QFont::Medium), 2),
                                   {}});
}

qreal WeatherCardView::maxWidth() const { return AnswerCardStyle::panelMaxWidth; }

QStringList WeatherCardView::shownDetailLabels() const
{
    QStringList labels;
    for (const Detail& detail : m_details)
        labels.append(detail.label.lines().value(0));
    return labels;
}

qreal WeatherCardView::layout(qreal width)
{
    m_width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * padding);
    const qreal right = padding + inner;

    // The trailing stack: the high over the low, each as wide as it needs up to a third.
    const qreal trailingLimit = std::max<qreal>(1, inner / 3);
    qreal trailingWidth = 0;
    qreal trailingHeight = 0;
    // Loops over pointers to the optionals so that an absent temperature adds neither width nor
    // height. With 300 inside, each may take up to 100.
    for (std::optional<CardText>* text : {&m_high, &m_low}) {
        if (!*text)
            continue;
        (*text)->layout(std::min((*text)->naturalWidth(), trailingLimit));
        trailingWidth = std::max(trailingWidth, (*text)->width());
        trailingHeight += (*text)->height();
    }
    // The place and the condition take what is left between the symbol and the trailing stack.
    const qreal placeLeft = padding + symbolSize + headerSpacing;
    // The trailing stack also reserves 12 + 12 + 12 = 36 in front of it. At a card width of 328
    // the right edge is 314 and the place starts at 56, so a stack 60 wide leaves 314 - 56 - 36 -
    // 60 = 162; without a stack all 258 are free.
    const qreal placeWidth =
        std::max<qreal>(1, right - placeLeft - (trailingWidth > 0 ? headerSpacing + minimumGap + headerSpacing + trailingWidth : 0));
    qreal placeHeight = 0;
    if (m_location)
        placeHeight += m_location->layout(placeWidth);
    if (m_condition)
        placeHeight += (m_location ? placeLineSpacing : 0) + m_condition->layout(placeWidth);

    // The tallest of the three parts sets the height and each is centred in it: with heights of
    // 30, 41 and 50, the symbol starts 10 below the top padding.
    const qreal headerHeight = std::max({symbolSize, placeHeight, trailingHeight});
    const qreal top = padding;
    m_symbolRect = QRectF(padding, top + (headerHeight - symbolSize) / 2, symbolSize, symbolSize);
    qreal y = top + (headerHeight - placeHeight) / 2;
    m_locationRect = m_conditionRect = QRectF();
    if (m_location) {
        m_locationRect = QRectF(placeLeft, y, m_location->width(), m_location->height());
        y += m_location->height() + placeLineSpacing;
    }
    if (m_condition)
        m_conditionRect = QRectF(placeLeft, y, m_condition->width(), m_condition->height());
    y = top + (headerHeight - trailingHeight) / 2;
    m_highRect = m_lowRect = QRectF();
    if (m_high) {
        // Each temperature is set against the right edge by its own width, so the two line up at
        // their ends.
        m_highRect = QRectF(right - m_high->width(), y, m_high->width(), m_high->height());
        y += m_high->height();
    }
    if (m_low)
        m_lowRect = QRectF(right - m_low->width(), y, m_low->width(), m_low->height());

    int row = 0;
    const qreal headerBottom = top + headerHeight;
    const int headerRows = int(readingLines().size()) - int(m_details.size());
    // Header lines share the header in equal bands, whatever texts are drawn there. With no header
    // lines the loop does not run, so nothing is divided by zero.
    for (; row < headerRows; ++row)
        setRowRect(row, QRectF(padding, top + row * headerHeight / headerRows, inner, headerHeight / headerRows));

    // Painting stops on the same condition, so the rule's position is not needed here.
    if (m_details.empty()) {
        m_height = headerBottom + padding;
        return m_height;
    }
    m_ruleY = headerBottom + partSpacing;
    const qreal detailsTop = m_ruleY + 1 + partSpacing;
    // Each detail is as wide as it needs; when they do not all fit, the widest give way first.
    const int count = int(m_details.size());
    const qreal available = std::max<qreal>(1, inner - detailSpacing * (count - 1));
    std::vector<qreal> widths;
    for (const Detail& detail : m_details)
        widths.push_back(std::ceil(std::max(detail.label.naturalWidth(), detail.value.naturalWidth())));
    // The start value 0.0 makes the sum a floating-point one; an integer 0 would cut off fractions
    // at each step.
    if (std::accumulate(widths.begin(), widths.end(), 0.0) > available) {
        // Sorted in a copy, because the original order still pairs each width with its detail.
        std::vector<qreal> sorted = widths;
        std::sort(sorted.begin(), sorted.end());
        qreal left = available;
        qreal cap = 0;
        // Looks for the cap that uses up the space, from the narrowest up: a width within an even
        // share of what is left is kept, and the first one above it sets the cap. For 40, 100 and
        // 160 in 240, the shares are 80, 100 and 100, so the cap is 100 and the result 40, 100,
        // 100.
        for (size_t i = 0; i < sorted.size(); ++i) {
            const qreal share = left / qreal(sorted.size() - i);
            if (sorted[i] > share) {
                cap = share;
                break;
            }
            left -= sorted[i];
            cap = sorted[i];
        }
        for (qreal& w : widths)
            w = std::min(w, cap);
    }
    qreal x = padding;
    qreal tallest = 0;
    for (int i = 0; i < count; ++i) {
        Detail& detail = m_details[size_t(i)];
        // Keeps the width positive even when both texts are empty.
        const qreal w = std::max<qreal>(1, widths[size_t(i)]);
        const qreal height = detail.label.layout(w) + detailLineSpacing + detail.value.layout(w);
        detail.rect = QRectF(x, detailsTop, w, height);
        // The row counter stands just past the header lines, so this index meets the detail's own
        // reading line.
        setRowRect(row + i, detail.rect);
        tallest = std::max(tallest, height);
        x += w + detailSpacing;
    }
    // Details are aligned at the top, so the one that wraps to the greatest height sets the card's
    // bottom.
    m_height = detailsTop + tallest + padding;
    return m_height;
}

void WeatherCardView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.45);
    SymbolImages::paint(painter, m_symbolRect, m_symbol, symbolColour(m_symbol, palette), SymbolImages::Weight::medium);
    if (m_location)
        m_location->paint(painter, m_locationRect.topLeft(), DesignTokens::secondary(palette));
    if (m_condition)
        m_condition->paint(painter, m_conditionRect.topLeft(), DesignTokens::primary(palette));
    if (m_high)
        m_high->paint(painter, m_highRect.topLeft(), DesignTokens::primary(palette));
    if (m_low)
        m_low->paint(painter, m_lowRect.topLeft(), DesignTokens::secondary(palette));
    if (m_details.empty())
        return;
    AnswerCardStyle::paintRule(painter, padding, m_width - padding, m_ruleY,
                               DesignTokens::withOpacity(AnswerCardStyle::separator(palette), 0.4));
    for (const Detail& detail : m_details) {
        detail.label.paint(painter, detail.rect.topLeft(), DesignTokens::tertiary(palette));
        // The value starts below the label's laid-out height, the same sum that layout used for
        // the detail's rectangle.
        detail.value.paint(painter, QPointF(detail.rect.left(), detail.rect.top() + detail.label.height() + detailLineSpacing),
                           DesignTokens::primary(palette));
    }
}
