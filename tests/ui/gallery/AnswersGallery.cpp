// A reply's painted blocks in the view gallery: every block kind at the three text sizes, code
// scrolled sideways, a selection across blocks and the source chips.
#include "gallery/ViewGallery.h"

#include "ui/answers/AnswerBlocksWidget.h"
#include "ui/answers/SourceChipsView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int replyWidth = 560;
constexpr int margin = 16;

// The literals join into one string, so the suffix on the last covers them all, and the blank
// lines between them keep the blocks apart. The numbered list starts at 3 and runs to 12, which
// tests both the start number and two-digit markers. The javascript link is there to show that it
// is not made a link.
const QString everyKind =
    u"# Moving to the new plan\n\n"
    u"Here is what changes, with **bold**, *italic*, ~~struck~~ and `inline code`, and "
    u"[a link to the guide](https://example.com/guide); [this](javascript:alert(1)) stays plain text.\n\n"
    u"## What it costs\n\n### In short\n\n#### Details\n\n"
    u"- Keep the **receipt**\n- Ask for `form 7-B` at the desk, which takes a few minutes on most days\n- Compare\n\n"
    u"3. Open the settings\n4. Choose *Advanced*\n5. Confirm\n6. Wait\n7. Check\n8. Save\n9. Close\n10. Done\n11. Restart\n12. Check again\n\n"
    u"> The deadline is the end of the month, and late forms are not accepted.\n\n"
    u"```python\ndef total(items):\n    # add the prices\n    return sum(item.price * 1.2 for item in items)  # \"with tax\" and a comment long enough to run past the edge\n```\n\n"
    u"| Plan | Price | Notes |\n|---|---|---|\n| Basic | $10 | For one person |\n"
    u"| Family | $18 | Up to five people, shared storage and a long note that wraps |\n| Pro | $30 | |\n\n"
    u"```stat\n$32M | Asking price | +12%\n7.1% | Cap rate\n516 mi | Range | -3%\n```\n\n"
    u"```facts\nFounded | 1998\nHeadquarters | Lisbon\nEmployees | 1,200\n```\n\n"
    u"```compare\nBasic | Pro\nPrice | $10 | $30\nStorage | 50 GB | 2 TB\n```\n\n"
    u"```timeline\n1998 | Founded in Lisbon\n2010 | First office abroad\n2024 | Public listing\n```\n\n"
    u"```chart\ntype: line\ntitle: Price\n2024-01-01 | $60,000\n2024-02-01 | $61,500\n2024-03-01 | $59,800\n2024-04-01 | $64,200\n```\n\n"
    u"```market\nS&P 500 | 5,321.41 | +0.42%\nGold | 2,345.10 | -0.32%\n```\n\n"
    u"```weather\nLocation | Lisbon\nCondition | Sunny\nHigh | 24°\nLow | 16°\nWind | 12 km/h\n```\n\n"
    u"---\n\n"
    u"That is all; ask if anything is unclear."_s;

// A reply in a window-coloured frame, as wide as a chat column.
struct ReplyFrame {
    // The frame owns the layout and the reply through Qt's parent links, so `reply` is a plain
    // pointer that must not be deleted and is good only as long as the frame.
    QWidget frame;
    AnswerBlocksWidget* reply = nullptr;

    ReplyFrame(const QString& content, qreal pointSize)
    {
        frame.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(margin, margin, margin, margin);
        reply = new AnswerBlocksWidget(&frame);
        // The second size follows the first at 2.5 points less: 14.5 gives 12.
        reply->setPointSizes(pointSize, pointSize - 2.5);
        reply->setContent(content);
        layout->addWidget(reply);
        // The stretch takes any spare height, so the reply stays at the top instead of being
        // spread over the frame.
        layout->addStretch();
    }

    // Asks the reply for its height at the width the layout will leave it, 560 - 2 * 16 = 528,
    // then adds the margins back. It must use the same margins as the layout, or the last block is
    // cut.
    QSize size() const { return QSize(replyWidth, reply->heightForWidth(replyWidth - 2 * margin) + 2 * margin); }
};

// The chip row painted on its own.
class ChipRow : public QWidget {
public:
    explicit ChipRow(QStringList domains) : m_chips(std::move(domains)) { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Moves the origin in by the margin; the width passed next is less by both margins, so the
        // chips keep clear of the right edge too.
        painter.translate(margin, margin);
        m_chips.paint(painter, width() - 2 * margin, palette());
    }

private:
    SourceChipsView m_chips;
};

}  // namespace

GALLERY_VIEW(answerBlocks)
{
    // A new frame for each size, so no layout or scroll position carries over from the one before.
    for (const qreal pointSize : {13.0, 14.5, 16.0}) {
        ReplyFrame reply(everyKind, pointSize);
        gallery.shot(reply.frame, u"answer-blocks-%1"_s.arg(pointSize), reply.size());
    }
}

GALLERY_VIEW(answerCodeScrolled)
{
    const QString content = u"The command, on one long line:\n\n```bash\n"
                            u"rsync --archive --verbose --compress --delete --exclude '*.tmp' ~/Documents/projects/ backup.example.com:/srv/backups/documents/\n"
                            u"echo done  # 42\n```"_s;
    ReplyFrame reply(content, 14.5);
    // The scroll calls below work on geometry, so the frame and the reply get their final sizes by
    // hand before the first shot.
    reply.frame.resize(reply.size());
    reply.reply->resize(replyWidth - 2 * margin, reply.reply->heightForWidth(replyWidth - 2 * margin));
    // Block 0 is the opening sentence and block 1 the code. The rectangle depends on the width, so
    // the same 528 is passed here and to the scroll calls.
    const QRectF code = reply.reply->view().blockRect(1, replyWidth - 2 * margin);
    gallery.shot(reply.frame, u"answer-code-start"_s, reply.size());
    // The point picks the block to scroll, so it has to lie inside the code.
    reply.reply->view().scrollSideways(code.center(), replyWidth - 2 * margin, 260);
    gallery.shot(reply.frame, u"answer-code-scrolled"_s, reply.size());
    // Far more than the line is wide, so the view has to stop at the line's end.
    reply.reply->view().scrollSideways(code.center(), replyWidth - 2 * margin, 10000);
    gallery.shot(reply.frame, u"answer-code-scrolled-to-end"_s, reply.size());
}

GALLERY_VIEW(answerSelection)
{
    ReplyFrame reply(u"Some words before the code.\n\n```\nprint(1)\nprint(2)\n```\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\nAfter the table."_s,
                     14.5);
    // Each pair is a block and a place in it: from just before "words" in the first paragraph,
    // through the whole code block, into the table, which is block 2. The last paragraph stays
    // unselected.
    reply.reply->setSelection({0, 5}, {2, 4});
    gallery.shot(reply.frame, u"answer-selection"_s, reply.size());
}

GALLERY_VIEW(sourceChips)
{
    ChipRow row({u"example.com"_s, u"news.example.org"_s, u"docs.example.net"_s});
    // A throwaway one-chip view is measured for the row's height, since ChipRow does not size
    // itself; the margins are added above and below.
    gallery.shot(row, u"source-chips"_s, {replyWidth, int(SourceChipsView({u"x"_s}).height()) + 2 * margin});
    // At 360 wide the chips have 328 to share. The second domain is too long for that, and a third
    // follows it to show what becomes of the chips after a cut one.
    ChipRow cut({u"example.com"_s, u"a-very-long-subdomain-name.of-an-even-longer-domain.example.com"_s, u"after.example.com"_s});
    gallery.shot(cut, u"source-chips-cut"_s, {360, int(SourceChipsView({u"x"_s}).height()) + 2 * margin});
}
