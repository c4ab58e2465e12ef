// The answer cards and the proof popover in the view gallery: every card in its states (rising and
// falling changes, a log-scale chart, missing values) at the three chat text sizes.
#include "gallery/ViewGallery.h"

#include "network/ProofLedger.h"
#include "rendering/MarkdownRenderer.h"
#include "support/Clock.h"
#include "ui/answers/AnswerCardBlocks.h"
#include "ui/answers/AttestationPopoverView.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The width of the cards alone. CardColumn adds a margin on both sides, so the widget is 520 + 2 *
// 16 = 552 wide.
constexpr int columnWidth = 520;
constexpr int margin = 16;
constexpr qreal blockSpacing = 8;

// Cards stacked as a reply's column paints them, on the window's colour.
class CardColumn final : public QWidget {
public:
    // Keeps the blocks that make() turns into cards and fixes the widget's size from their
    // heights, so a caller can shoot the column without laying it out.
    CardColumn(const QString& markdown, qreal pointSize, int width = columnWidth) : m_width(width)
    {
        for (const MarkdownRenderer::Block& block : MarkdownRenderer::parse(markdown)) {
            // make() gives null for a block that is not a card, and such a block leaves no gap in
            // the column.
            if (std::unique_ptr<AnswerBlock> card = AnswerCardBlocks::make(block, pointSize))
                m_cards.push_back(std::move(card));
        }
        // Starts at the top margin, then each card adds its height and a gap. Cards of 100 and 50
        // give 16 + 108 + 58 = 182.
        qreal height = margin;
        for (const auto& card : m_cards)
            height += card->heightForWidth(m_width) + blockSpacing;
        // The last card has no gap below it, so one is taken off and the bottom margin added: 182
        // - 8 + 16 = 190. Rounding up keeps a fractional last row of pixels from being cut.
        setFixedSize(m_width + 2 * margin, int(std::ceil(height - blockSpacing + margin)));
    }

protected:
    // Walks the cards with the same width, margin and gap as the constructor; a change to one must
    // be made in both, or the last card is cut or leaves a blank band.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), DesignTokens::windowColor(palette()));
        // The paint context takes this palette by address, so the copy must live until the last
        // card is painted.
        const QPalette colours = palette();
        qreal y = margin;
        for (const auto& card : m_cards) {
            const qreal height = card->heightForWidth(m_width);
            // Each card paints from its own origin. Without the save and restore, every
            // translation would add to the one before.
            painter.save();
            painter.translate(margin, y);
            card->paint(painter, m_width, AnswerPaintContext{&colours, QRectF(0, 0, m_width, height), 0, 0});
            painter.restore();
            y += height + blockSpacing;
        }
    }

private:
    int m_width;
    std::vector<std::unique_ptr<AnswerBlock>> m_cards;
};

// Mixes the forms a fence may take: a value before or after its label, facts split by a colon or a
// bar, an empty cell in a comparison and dates of differing precision.
const QString figures = uR"(```stats
$32M | Asking price | +12%
7.1% | Cap rate | -0.4%
Occupancy rate across all three buildings | 94%
```

```stats
1,204,331,870 | Monthly active users
```

```facts
Built: 2004
Asking price: $32,000,000
Zoning: Mixed use, with a long note that wraps onto a second line of the value column
Lot | 2.1 acres
```

```compare
Model 3 | Ioniq 6 | Polestar 2
Range | 272 mi | 361 mi | 320 mi
Charging | 250 kW | | 205 kW
Price | $38,990 | $42,450 | $49,900
```

```timeline
2019 | Founded in a garage
2021-06-14 | First product shipped, after a long beta that took most of a year and two rewrites of the core
2024 | Acquired
```)"_s;

// The first chart names no type, the line charts do, and the last one falls from 200 to 150.
const QString charts = uR"(```chart
title: Revenue by quarter
Q1 | $1.2M
Q2 | $1.8M
Q3 | $2.6M
Q4 | $2.1M
```

```chart
type: line
title: BTC price
2024-08-01 | $58,100
2024-08-02 | $60,123
2024-08-03 | $61,480
2024-08-04 | $59,900
2024-08-05 | $63,250
2024-08-06 | $64,010
```

```chart
type: line
title: Shares sold (falling)
Mon | 200
Tue | 180
Wed | 150
```)"_s;

// The first chart asks for no scale although its values run from 1 to 1,200,000. The second holds
// a zero, which has no logarithm. The third asks for the log scale itself.
const QString logCharts = uR"(```chart
type: line
title: Users (log scale)
2015 | 1
2017 | 30
2019 | 900
2021 | 25000
2023 | 1200000
```

```chart
type: line
title: Starting from zero
A | 0
B | 40
C | 25
```

```chart
scale: log
title: Bars on a log scale
Small | 2
Medium | 40
Large | 3000
```)"_s;

// One fall is written with a true minus sign and another with a hyphen, and gold has no change at
// all. The weather cards use different keys for the same facts, such as High and Max.
const QString marketAndWeather = uR"(```market
S&P 500 | 5,321.41 | +0.84%
NASDAQ Composite | 16,742.39 | −1.12%
Bitcoin | $97,000 | -2.3%
Gold | 2,650
An instrument with a very long name indeed that cannot fit | 12.00 | +10%
```

```weather
Location: Oslo
Condition: Light snow showers
High: 3°C
Low: -2°C
Wind: 10 mph NW
Rain: 40%
Humidity: 81%
UV: 1
Sunrise: 08:52
```

```weather
Condition: Sunny
High: 31°C
```

```weather
Place: Reykjavík
Summary: Partly cloudy
Max: 9°C
```)"_s;

// With `attested` false the entry carries no attestation and the other three arguments have no
// effect.
ProofLedger::Entry proofEntry(bool attested, qint64 verifiedSecondsBefore, qint64 gpus, bool required)
{
    ProofLedger::Entry entry;
    entry.startedAt = QDateTime(QDate(2026, 3, 4), QTime(15, 42, 7), Qt::UTC);
    entry.place = ProofLedger::Place::verifiedEnclave(u"deepseek-r1-distill-llama-70b-instruct-q4_K_M"_s);
    if (attested) {
        ProofLedger::Attestation proof;
        proof.nonce = QByteArray::fromHex("7a1c9e04b2d35f6681aa0c3e9f12d4b87a1c9e04b2d35f6681aa0c3e9f12d4b8");
        proof.mrtd = QByteArray::fromHex("c3f1a2b4d5e6f70819a0b1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f50617");
        proof.verifiedGPUCount = gpus;
        proof.requiresGPUEvidence = required;
        // Counted back from the request's start: 600 gives a check at 15:32:07 for a request at
        // 15:42:07, and 1 gives 15:42:06.
        proof.verifiedAt = entry.startedAt.addSecs(-verifiedSecondsBefore);
        entry.attestation = proof;
    }
    return entry;
}

}  // namespace

GALLERY_VIEW(answerCards)
{
    // Pairs each file name part with a pointer to its text, so no page is copied.
    const std::pair<const char*, const QString*> pages[] = {
        {"figures", &figures}, {"charts", &charts}, {"log-charts", &logCharts}, {"market-weather", &marketAndWeather}};
    // Three sizes by four pages make twelve shots. A whole size prints without decimals:
    // "answer-cards-figures-13", then "answer-cards-figures-14.5".
    for (const qreal pointSize : {13.0, 14.5, 16.0}) {
        for (const auto& [name, markdown] : pages) {
            CardColumn column(*markdown, pointSize);
            gallery.shot(column, u"answer-cards-%1-%2"_s.arg(QString::fromLatin1(name)).arg(pointSize));
        }
    }
    // A narrow column: what gives way first.
    for (const auto& [name, markdown] : pages) {
        CardColumn narrow(*markdown, 14.5, 300);
        gallery.shot(narrow, u"answer-cards-%1-narrow"_s.arg(QString::fromLatin1(name)));
    }
}

GALLERY_VIEW(attestationPopover)
{
    // Declared outside the loop so that it outlives each popover it is given to.
    ManualClock clock;
    // The middle two differ in whether GPU evidence is required: both have no verified GPU, but
    // only the first of them needed one.
    const std::pair<const char*, ProofLedger::Entry> states[] = {
        {"verified", proofEntry(true, 1, 8, true)},
        {"checked-earlier-no-gpu-proof", proofEntry(true, 600, 0, true)},
        {"not-checked-on-server", proofEntry(true, 1, 0, false)},
        {"no-attestation", proofEntry(false, 0, 0, false)},
    };
    for (const auto& [name, entry] : states) {
        AttestationPopoverView popover(entry, clock);
        gallery.shot(popover, u"attestation-popover-%1"_s.arg(QString::fromLatin1(name)));
        popover.hide();
    }
}
