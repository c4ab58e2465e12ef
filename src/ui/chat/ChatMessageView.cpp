/*
 * Lays out, paints and hit-tests one chat row at whatever width the caller passes. The row's data
 * is a Fields value; items() lists the parts on show, layout(width) turns them into rectangles
 * cached in m_layout, and height, hit-testing and painting read that same cache. Most setters
 * compare first, then store the value, drop the cache where geometry may change and record in
 * m_change what needs painting again, which takeChangedTop() hands out once and clears. Answer
 * text is delegated to an AnswerBlocksView that exists only while the content is non-empty.
 * paint() remembers where the text bubble was drawn, so takeChangedTop() can tell a moved bubble
 * from one that only changed at the bottom.
 */
#include "ui/chat/ChatMessageView.h"

#include "app/ChatMessage.h"
#include "providers/AIRequestRouter.h"
#include "rendering/SpeakableText.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal captionSymbolSize = 10;
constexpr qreal damagedSymbolSize = 13;
constexpr double userBubbleOpacity = 0.22;
// Multiplied with quaternaryOpacity for every role but the user's: 0.1 times 0.6 fills the bubble
// with the primary colour at 6 %.
constexpr double neutralBubbleOpacity = 0.6;
// The quaternary style: the primary colour at 10 %.
constexpr double quaternaryOpacity = 0.1;

QFont captionFont() { return DesignTokens::font(DesignTokens::TextStyle::caption); }
QFont caption2Font() { return DesignTokens::systemFont(10); }

const QString dot = u" \u00b7 "_s;

// Falls back to fixed words when the build names no host, so the provenance line does not end in a
// bare separator.
QString hostedServiceHost()
{
    const QString host = ProofLedger::ExportContext::fromBuildSettings().hostedHost;
    return host.isEmpty() ? u"Zaravel's hosted AI"_s : host;
}

QString ollamaCloudHost()
{
    const QString host = ProofLedger::ExportContext::fromBuildSettings().ollamaCloudHost;
    return host.isEmpty() ? u"ollama.com"_s : host;
}

// A line of text with an optional symbol before it, as laid out.
struct SymbolLine {
    // All three rectangles are in row coordinates, so moving a line means translating each of them
    // by the same amount.
    QRectF rect;        // the whole line
    QRectF symbolRect;  // empty without a symbol
    QString symbol;
    QRectF textRect;
    QString text;  // elided to fit
};

// Rounded up, so a fractional font height does not cut the glyphs.
qreal lineHeight(const QFont& font) { return std::ceil(QFontMetricsF(font).height()); }

// Draws a single line without eliding, so the text must already fit its rectangle. The font and
// pen stay set on the painter afterwards; code that draws next sets its own.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& colour,
              bool underline = false)
{
    QFont drawn = font;
    drawn.setUnderline(underline);
    painter.setFont(drawn);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

}  // namespace

// Everything placed for one width.
struct ChatMessageView::Layout {
    // The key of the cache: layout() reuses the object only for exactly this width.
    qreal width = -1;
    qreal height = 0;
    // One rectangle per Item, indexed by the enum's value. The eight items handled here fill the
    // array, so another Item needs a larger one. An item that is not shown keeps an empty
    // rectangle.
    std::array<QRectF, 8> items{};
    SymbolLine attachment;
    QList<SymbolLine> abilityLines;
    QRectF bubble;     // the text bubble, or the progress bubble at its left or right edge (zero width)
    QRectF text;       // the answer column inside the text bubble
    qreal textWidth = 0;  // the width the answer column is laid out at
    QRectF chips;
    SymbolLine lengthLimit;
    // This and the two other link rectangles, retry and hardwareCheck, stay empty while their link
    // is not shown, and actionAt() relies on that to ignore them.
    QRectF keepGoing;
    SymbolLine stopped;
    SymbolLine failure;  // symbol and the failure text (wrapped into textRect)
    SymbolLine damaged;  // inside the bubble: symbol and the damaged text (wrapped into textRect)
    QRectF retry;
    SymbolLine provenance;
    QRectF hardwareCheck;

    QRectF& item(Item which) { return items[std::size_t(which)]; }
};

// Content passed in takes the place of the stored text: the sealed copy is then not opened and
// contentDamaged keeps its default.
ChatMessageView::Fields ChatMessageView::Fields::of(const ChatMessage& message, std::optional<QString> content)
{
    Fields fields;
    fields.id = message.id();
    fields.role = message.role();
    fields.status = message.status();
    fields.createdAt = message.createdAt();
    if (content) {
        fields.content = std::move(*content);
    } else {
        // Only the damaged failure sets the flag. After any other failure the message is treated
        // by its text alone, like one that opened.
        TextSealer::Opened opened = message.openedContent();
        fields.content = std::move(opened.text);
        fields.contentDamaged = opened.failure == TextSealer::OpenFailure::damaged;
    }
    // A sealed name that does not open becomes an empty string rather than no value, because
    // itemsFor() tests only whether a value is there and so still shows the label.
    if (message.sealedAttachmentName())
        fields.attachmentName = message.attachmentName().value_or(QString());
    fields.abilityLog = message.toolSummary().value_or(QString());
    // As with the attachment name, an error that does not open is kept as an empty string.
    // failureText() then returns it empty, and spokenWith() replaces it with words of its own.
    if (message.sealedErrorMessage())
        fields.errorMessage = message.errorMessage().value_or(QString());
    fields.sourceDomains = message.sourceDomains();
    fields.hitTokenLimit = message.hitTokenLimit().value_or(false);
    fields.place = message.place();
    return fields;
}

// The order of the tests is the priority: text wins over the damaged flag, and that flag wins over
// progress, so a streaming message whose copy is damaged shows the damage instead of dots. A
// delivered, cancelled or failed message with neither text nor damage has no bubble.
ChatMessageView::Bubble ChatMessageView::bubbleFor(const Fields& fields)
{
    if (!fields.content.isEmpty())
        return Bubble::text;
    if (fields.contentDamaged)
        return Bubble::damaged;
    if (fields.status == MessageStatus::pending || fields.status == MessageStatus::streaming)
        return Bubble::progress;
    return Bubble::none;
}

// The order of the appends is the order from top to bottom in the row, since layout() stacks the
// items as listed. A delivered assistant reply with text, source domains and a known place gives
// bubble, sourceChips, provenanceLine.
QList<ChatMessageView::Item> ChatMessageView::itemsFor(const Fields& fields, bool offersRetry, bool offersContinue)
{
    Q_UNUSED(offersRetry);  // only whether the failure note offers "Retry"
    QList<Item> shown;
    const bool delivered = fields.status == MessageStatus::delivered;
    if (fields.attachmentName)
        shown.append(Item::attachmentLabel);
    if (!fields.abilityLog.isEmpty())
        shown.append(Item::abilityLog);
    if (bubbleFor(fields) != Bubble::none)
        shown.append(Item::bubble);
    if (fields.sourceDomains && !fields.sourceDomains->isEmpty() && delivered)
        shown.append(Item::sourceChips);
    // Shown only while continuing is on offer, as the note carries the "Keep going" link.
    if (fields.hitTokenLimit && delivered && offersContinue && !fields.contentDamaged)
        shown.append(Item::lengthLimitNote);
    if (fields.status == MessageStatus::cancelled)
        shown.append(Item::stoppedNote);
    if (fields.status == MessageStatus::failed)
        shown.append(Item::failureNote);
    // Requiring both a place and a provenance for it is what lets layout() dereference the two
    // optionals without a check.
    if (fields.role == MessageRole::assistant && !fields.content.isEmpty() && fields.status != MessageStatus::failed &&
        fields.place && provenanceOf(*fields.place))
        shown.append(Item::provenanceLine);
    return shown;
}

// Gives the symbol and words for the place that answered, or nothing where no line should be
// shown, as for enclaveRefused. The return after the switch covers a value outside the
// enumerators; with no default case, compilers can warn when a new Kind is not handled.
std::optional<ChatMessageView::Provenance> ChatMessageView::provenanceOf(const ProofLedgerPlace& place)
{
    using Kind = ProofLedgerPlace::Kind;
    switch (place.kind()) {
    case Kind::thisMac:
        return Provenance{u"desktopcomputer"_s, u"Local"_s + dot + AIRequestRouter::modelDisplayName(place.model())};
    case Kind::network:
        return Provenance{u"desktopcomputer"_s, u"Network"_s + dot + AIRequestRouter::modelDisplayName(place.model())};
    case Kind::verifiedEnclave:
        return Provenance{u"lock.fill"_s, u"Private cloud"_s + dot + u"hardware verified"_s};
    case Kind::enclaveRefused:
        return std::nullopt;
    case Kind::zaravelCloud:
        return Provenance{u"lock.open.fill"_s, u"Not private"_s + dot + hostedServiceHost()};
    case Kind::yourOwnService:
        return Provenance{u"lock.open.fill"_s, u"Not private"_s + dot + place.host()};
    case Kind::ollamaCloud:
        return Provenance{u"lock.open.fill"_s, u"Not private"_s + dot + ollamaCloudHost()};
    }
    return std::nullopt;
}

// Tests for the single ellipsis character U+2026; three separate full stops do not match and get
// the checkmark, as does an empty line.
QString ChatMessageView::abilitySymbol(const QString& line)
{
    return line.endsWith(u'\u2026') ? u"ellipsis.circle"_s : u"checkmark.circle"_s;
}

qreal ChatMessageView::textPointSize(ChatTextSize size) { return bodyPointSize(size); }

// Derived from the body size, so code stays 2.5 points smaller at each text size setting.
qreal ChatMessageView::codePointSize(ChatTextSize size) { return bodyPointSize(size) - 2.5; }

// The stock sentence stands in only for a missing error. An error that is present but empty is
// returned as it is, so callers must cope with an empty result.
QString ChatMessageView::failureText(const Fields& fields)
{
    return fields.errorMessage ? *fields.errorMessage : u"This message failed."_s;
}

QString ChatMessageView::stoppedText(const Fields& fields)
{
    // A reply that an ended run left unfinished was not stopped by the user: it says so instead.
    if (fields.errorMessage == ChatMessage::closedBeforeSavedNote())
        return *fields.errorMessage;
    return u"Stopped"_s;
}

QString ChatMessageView::damagedText()
{
    return u"This message could not be opened: its stored copy is damaged."_s;
}

// Guesses the height of a text bubble from a character count, without building blocks or a layout.
// It takes half the point size as the average character width: at 13 points a text width of 650
// holds 100 characters, so 250 characters make 3 lines of 18 points, 54 in all, plus the two
// vertical insets. Line breaks in the text and the row's other items are not counted.
qreal ChatMessageView::estimatedHeight(qsizetype characters, qreal width, ChatTextSize size)
{
    const qreal points = textPointSize(size);
    // The floor of 40 keeps a very narrow or zero width from giving a negative text width.
    const qreal textWidth = std::max<qreal>(40, width - sideSpace - 2 * bubbleHorizontalInset);
    // At least one character per line, which also keeps the next division away from zero.
    const qreal perLine = std::max<qreal>(1, std::floor(textWidth / (points * 0.5)));
    const qreal lines = std::max<qreal>(1, std::ceil(qreal(characters) / perLine));
    return lines * std::ceil(points * 1.35) + 2 * textVerticalInset;
}

// Members are initialised in the order the class declares them, so m_fields and m_indicator must
// be declared before m_progress: progressPhase() reads both.
ChatMessageView::ChatMessageView(Fields fields, ChatTextSize textSize)
    : m_fields(std::move(fields)), m_textSize(textSize), m_progress(progressPhase())
{
    syncBlocks();
    m_chips.setDomains(m_fields.sourceDomains.value_or(QStringList()));
}

// Defined here because Layout is complete only in this file, and deleting the object m_layout owns
// needs the complete type.
ChatMessageView::~ChatMessageView() = default;

// The next layout() call builds everything anew. A reference obtained from layout() dangles after
// this, so none may be held across it.
void ChatMessageView::invalidate() { m_layout.reset(); }

// Keeps the rule that m_blocks exists exactly while the content is non-empty. It reads m_fields
// and m_textSize, so it must run after either has changed and before the next layout.
void ChatMessageView::syncBlocks()
{
    if (m_fields.content.isEmpty()) {
        m_blocks.reset();
        return;
    }
    if (!m_blocks) {
        m_blocks = std::make_unique<AnswerBlocksView>(m_fields.content, textPointSize(m_textSize),
                                                      codePointSize(m_textSize));
        return;
    }
    // The existing object is updated rather than replaced, because setFields() afterwards asks it
    // which block changed first.
    m_blocks->setContent(m_fields.content);
    m_blocks->setPointSizes(textPointSize(m_textSize), codePointSize(m_textSize));
}

// Returns whether anything changed. Equal fields leave the cache and the pending repaint record
// untouched.
bool ChatMessageView::setFields(Fields fields)
{
    if (fields == m_fields)
        return false;
    // Whether only the text of a text bubble changed: then only the blocks from the first one
    // rebuilt on are painted differently (and what follows them, which moves with them).
    Fields others = fields;
    // With the old content copied in, the comparison below ignores the text: if the two are equal
    // now, nothing but the content can differ.
    others.content = m_fields.content;
    const bool textOnly = m_blocks && others == m_fields && bubbleFor(m_fields) == Bubble::text &&
                          bubbleFor(fields) == Bubble::text;
    // The fields must be stored before the calls below, since syncBlocks() and progressPhase()
    // read m_fields. The textOnly test above needs the old value and so comes first.
    m_fields = std::move(fields);
    syncBlocks();
    m_chips.setDomains(m_fields.sourceDomains.value_or(QStringList()));
    m_progress.setPhase(progressPhase());
    invalidate();
    // Several changes can arrive before takeChangedTop() clears the record, so they are merged to
    // the topmost one. With block 5 recorded, a change from block 3 replaces it, one from block 7
    // adds nothing, and another from block 5 keeps the smaller offset within the block. A recorded
    // Change::all matches neither text branch and stays.
    if (!textOnly || !m_blocks) {
        changedAll();
    } else if (m_change == Change::none || (m_change == Change::text && m_blocks->changedFrom() < m_changedBlock)) {
        m_change = Change::text;
        m_changedBlock = m_blocks->changedFrom();
        m_changedWithin = m_blocks->changedWithin();
    } else if (m_change == Change::text && m_blocks->changedFrom() == m_changedBlock) {
        m_changedWithin = std::min(m_changedWithin, m_blocks->changedWithin());
    }
    return true;
}

bool ChatMessageView::setTextSize(ChatTextSize size)
{
    if (size == m_textSize)
        return false;
    m_textSize = size;
    syncBlocks();
    invalidate();
    changedAll();
    return true;
}

// The "Retry" link takes room from the failure text, which may then wrap differently, so the
// layout is dropped too.
bool ChatMessageView::setOffersRetry(bool offers)
{
    if (offers == m_offersRetry)
        return false;
    m_offersRetry = offers;
    invalidate();
    changedAll();
    return true;
}

bool ChatMessageView::setOffersContinue(bool offers)
{
    if (offers == m_offersContinue)
        return false;
    m_offersContinue = offers;
    invalidate();
    changedAll();
    return true;
}

// Only the presence of an entry matters to the layout: it adds the "View hardware check" link and
// leaves less room for the provenance text.
bool ChatMessageView::setAttestation(std::optional<ProofLedger::Entry> entry)
{
    if (entry == m_attestation)
        return false;
    m_attestation = std::move(entry);
    invalidate();
    changedAll();
    return true;
}

// Unlike the setters above, this returns whether the progress bubble is on show, so a new
// indicator on a row with text gives false. The layout is kept, because it places the progress
// bubble at full column width and progressRect() narrows it when painting.
bool ChatMessageView::setIndicator(std::optional<ReplyIndicator> indicator)
{
    if (indicator == m_indicator)
        return false;
    m_indicator = std::move(indicator);
    m_progress.setPhase(progressPhase());
    changedAll();
    return bubble() == Bubble::progress;
}

void ChatMessageView::setReduceMotion(bool reduce)
{
    m_progress.setReduceMotion(reduce);
    changedAll();
}

bool ChatMessageView::setCompanionArt(std::optional<AnimatedArt> art)
{
    // setArt() reports whether the figure's size changed. Only then is the cached height out of
    // date, as layout() counts figureSize() into the progress row.
    const bool resized = m_progress.setArt(std::move(art));
    if (resized)
        invalidate();
    changedAll();
    return bubble() == Bubble::progress;
}

// Without an indicator the bubble shows dots timed from the message's creation.
ReplyIndicator ChatMessageView::progressPhase() const
{
    return m_indicator ? *m_indicator : ReplyIndicator::dots(m_fields.createdAt);
}

// Stacks the items from the top, with itemSpacing between them, and returns the result by
// reference. One width is cached at a time, so asking for another width replaces the object and
// ends the life of any reference to the old one.
const ChatMessageView::Layout& ChatMessageView::layout(qreal width)
{
    if (m_layout && m_layout->width == width)
        return *m_layout;
    m_layout = std::make_unique<Layout>();
    Layout& placed = *m_layout;
    placed.width = width;

    const bool trailing = m_fields.role == MessageRole::user;
    // System rows take the whole width; the others leave sideSpace free on the side away from
    // their edge. In a row narrower than sideSpace the column is zero rather than negative.
    const qreal columnWidth = std::max<qreal>(0, m_fields.role == MessageRole::system ? width : width - sideSpace);
    // Places an item of `itemWidth` at `y` on the column's side.
    const auto place = [&](qreal itemWidth, qreal y, qreal height) {
        // In a row 400 wide, a user's item of 100 runs from x 300 to 400 and any other role's from
        // 0 to 100. An item wider than the column is cut to it.
        itemWidth = std::min(itemWidth, columnWidth);
        return QRectF(trailing ? width - itemWidth : 0, y, itemWidth, height);
    };
    // A symbol and a line of text, the text elided to what is left of `available`.
    const auto symbolLine = [&](const QString& symbol, qreal symbolSize, qreal spacing, const QString& text,
                                const QFont& font, qreal available, Qt::TextElideMode elide, qreal y) {
        SymbolLine line;
        const QFontMetricsF metrics(font);
        const qreal height = std::max(lineHeight(font), symbolSize);
        // The symbol and its gap come off first: of 100 available, a symbol of 10 with a spacing
        // of 4 leaves 86 for the text. Without a symbol the text gets it all.
        const qreal textRoom = std::max<qreal>(0, available - (symbol.isEmpty() ? 0 : symbolSize + spacing));
        line.text = metrics.elidedText(text, elide, textRoom);
        // Rounded up so a fractional advance does not clip the last glyph, but never past the room
        // the text was elided to.
        const qreal textWidth = std::min(textRoom, std::ceil(metrics.horizontalAdvance(line.text)));
        const qreal lineWidth = (symbol.isEmpty() ? 0 : symbolSize + spacing) + textWidth;
        line.rect = place(lineWidth, y, height);
        line.symbol = symbol;
        qreal x = line.rect.left();
        if (!symbol.isEmpty()) {
            line.symbolRect = QRectF(x, y + (height - symbolSize) / 2, symbolSize, symbolSize);
            x += symbolSize + spacing;
        }
        line.textRect = QRectF(x, y, textWidth, height);
        return line;
    };

    qreal y = 0;
    bool first = true;
    for (const Item item : items()) {
        // The gap goes before each item but the first, so the row neither starts nor ends with
        // empty space.
        if (!first)
            y += itemSpacing;
        first = false;
        QRectF rect;
        switch (item) {
        case Item::attachmentLabel:
            placed.attachment = symbolLine(u"doc.fill"_s, captionSymbolSize, 4, *m_fields.attachmentName,
                                           caption2Font(), columnWidth, Qt::ElideRight, y);
            rect = placed.attachment.rect;
            break;
        case Item::abilityLog: {
            const QStringList lines = m_fields.abilityLog.split(u'\n');
            qreal lineY = y;
            qreal widest = 0;
            for (const QString& text : lines) {
                SymbolLine line = symbolLine(abilitySymbol(text), smallSymbolSize, abilitySymbolSpacing, text,
                                             caption2Font(), columnWidth - lineIndent, Qt::ElideMiddle, lineY);
                // Lines on the left are moved in by lineIndent, which their available width
                // already left out, so they still end within the column. A user's lines stay flush
                // with the right edge.
                if (!trailing) {
                    line.rect.translate(lineIndent, 0);
                    line.symbolRect.translate(lineIndent, 0);
                    line.textRect.translate(lineIndent, 0);
                }
                widest = std::max(widest, line.rect.width());
                lineY = line.rect.bottom() + abilityRowSpacing;
                placed.abilityLines.append(line);
            }
            // The loop adds a row gap after the last line as well, so one is taken off again. The
            // log is non-empty when this item is listed, so there is at least one line.
            rect = place(widest + lineIndent, y, lineY - abilityRowSpacing - y);
            break;
        }
        case Item::bubble:
            if (bubble() == Bubble::text) {
                // The minimum of 1 also keeps the std::clamp() below valid, which requires its
                // lower bound not to exceed the upper one.
                placed.textWidth = std::max<qreal>(1, columnWidth - 2 * bubbleHorizontalInset);
                const qreal textHeight = m_blocks->heightForWidth(placed.textWidth);
                const qreal contentWidth = std::clamp(m_blocks->contentWidth(placed.textWidth), qreal(1), placed.textWidth);
                // The text is laid out at the full column width, but the bubble shrinks to what
                // the text really uses. Were the inset 12, content 100.2 wide would give a bubble
                // of 101 plus 24, that is 125.
                rect = place(std::ceil(contentWidth) + 2 * bubbleHorizontalInset, y,
                             std::ceil(textHeight) + 2 * textVerticalInset);
                // Keeps the full layout width, so for short text this rectangle reaches past the
                // bubble's right edge. Later calls into m_blocks must pass the same textWidth, or
                // their positions would not match the measured height.
                placed.text = QRectF(rect.left() + bubbleHorizontalInset, rect.top() + textVerticalInset,
                                     placed.textWidth, std::ceil(textHeight));
            } else if (bubble() == Bubble::damaged) {
                // The symbol and the sentence, wrapped, in a bubble of the message's own kind.
                const QFont font = DesignTokens::systemFont(textPointSize(m_textSize));
                const QFontMetricsF metrics(font);
                const QString text = damagedText();
                const qreal textRoom = std::max<qreal>(
                    1, columnWidth - 2 * bubbleHorizontalInset - damagedSymbolSize - noteSpacing);
                // The height of 1e6 is in effect unlimited, so only the width decides where the
                // sentence wraps.
                const QRectF bounds =
                    metrics.boundingRect(QRectF(0, 0, textRoom, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text);
                const qreal textWidth = std::min(textRoom, std::ceil(bounds.width()));
                const qreal height = std::max({lineHeight(font), std::ceil(bounds.height()), damagedSymbolSize});
                rect = place(2 * bubbleHorizontalInset + damagedSymbolSize + noteSpacing + textWidth, y,
                             height + 2 * textVerticalInset);
                const qreal top = rect.top() + textVerticalInset;
                placed.damaged.rect = rect;
                placed.damaged.symbol = u"exclamationmark.triangle"_s;
                // Centred on the first line of the sentence rather than on the whole paragraph, so
                // the symbol stays at the top when the text wraps.
                placed.damaged.symbolRect =
                    QRectF(rect.left() + bubbleHorizontalInset, top + (lineHeight(font) - damagedSymbolSize) / 2,
                           damagedSymbolSize, damagedSymbolSize);
                placed.damaged.text = text;
                placed.damaged.textRect =
                    QRectF(placed.damaged.symbolRect.right() + noteSpacing, top, textWidth, height);
            } else {
                // Takes the tallest of the dots, the status words, the seconds and the figure, so
                // going from dots to words does not change the row's height.
                const qreal rowHeight =
                    std::max({TypingDotsView::rowHeight, lineHeight(TypingIndicatorView::statusFont()),
                              lineHeight(TypingIndicatorView::secondsFont()), m_progress.figureSize()});
                // Reserves the whole column; progressRect() works out the narrower bubble that is
                // really drawn.
                rect = place(columnWidth, y, rowHeight + 2 * progressVerticalInset);
            }
            placed.bubble = rect;
            break;
        case Item::sourceChips: {
            const qreal room = std::max<qreal>(0, columnWidth - lineIndent);
            rect = place(std::min(m_chips.naturalWidth(), room) + lineIndent, y, m_chips.height());
            // The item's rectangle includes the indent, which is taken off here on the outer side:
            // left for most rows, right for the user's.
            placed.chips = rect.adjusted(trailing ? 0 : lineIndent, 0, trailing ? -lineIndent : 0, 0);
            break;
        }
        case Item::lengthLimitNote: {
            const QString link = u"Keep going"_s;
            const qreal linkWidth = std::ceil(QFontMetricsF(captionFont()).horizontalAdvance(link));
            placed.lengthLimit = symbolLine(u"text.append"_s, captionSymbolSize, noteSpacing,
                                            u"Stopped at the length limit."_s, captionFont(),
                                            columnWidth - noteSpacing - linkWidth, Qt::ElideRight, y);
            rect = place(placed.lengthLimit.rect.width() + noteSpacing + linkWidth, y, placed.lengthLimit.rect.height());
            // symbolLine() placed the note as if it stood alone, so a user's note sits at the
            // right edge where the link belongs. In a row 400 wide with a note of 150, a gap of 4
            // and a link of 60, the note starts at 250 and the whole item at 186, so it moves by
            // -64 and the link runs from 340 to 400. For left-hand rows the shift is 0.
            const qreal shift = rect.left() - placed.lengthLimit.rect.left();
            placed.lengthLimit.rect.translate(shift, 0);
            placed.lengthLimit.symbolRect.translate(shift, 0);
            placed.lengthLimit.textRect.translate(shift, 0);
            placed.keepGoing = QRectF(placed.lengthLimit.textRect.right() + noteSpacing, y, linkWidth, rect.height());
            break;
        }
        case Item::stoppedNote:
            placed.stopped = symbolLine({}, 0, 0, stoppedText(m_fields), caption2Font(), columnWidth, Qt::ElideRight, y);
            rect = placed.stopped.rect;
            break;
        case Item::failureNote: {
            const QFont font = captionFont();
            const QFontMetricsF metrics(font);
            const QString link = u"Retry"_s;
            // Includes the gap before the link, so one number covers all that the link takes from
            // the text; the gap is subtracted again where the link's own rectangle is made.
            const qreal linkWidth = m_offersRetry ? std::ceil(metrics.horizontalAdvance(link)) + noteSpacing : 0;
            const qreal textRoom = std::max<qreal>(1, columnWidth - captionSymbolSize - noteSpacing - linkWidth);
            const QString text = failureText(m_fields);
            const QRectF bounds =
                metrics.boundingRect(QRectF(0, 0, textRoom, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text);
            const qreal textWidth = std::min(textRoom, std::ceil(bounds.width()));
            const qreal height = std::max({lineHeight(font), std::ceil(bounds.height()), captionSymbolSize});
            rect = place(captionSymbolSize + noteSpacing + textWidth + linkWidth, y, height);
            placed.failure.rect = rect;
            placed.failure.symbol = u"exclamationmark.circle.fill"_s;
            placed.failure.symbolRect =
                QRectF(rect.left(), y + (height - captionSymbolSize) / 2, captionSymbolSize, captionSymbolSize);
            placed.failure.text = text;
            placed.failure.textRect = QRectF(placed.failure.symbolRect.right() + noteSpacing, y, textWidth, height);
            if (m_offersRetry)
                placed.retry = QRectF(placed.failure.textRect.right() + noteSpacing, y, linkWidth - noteSpacing, height);
            break;
        }
        case Item::provenanceLine: {
            // Neither optional is checked, because itemsFor() lists this item only when a place is
            // set and provenanceOf() gives a line for it.
            const Provenance provenance = *provenanceOf(*m_fields.place);
            const QFontMetricsF metrics(caption2Font());
            const QString link = u"View hardware check"_s;
            const qreal linkWidth = m_attestation ? std::ceil(metrics.horizontalAdvance(link)) + noteSpacing : 0;
            placed.provenance = symbolLine(provenance.symbol, smallSymbolSize, noteSpacing, provenance.text,
                                           caption2Font(), columnWidth - lineIndent - linkWidth, Qt::ElideRight, y);
            rect = place(placed.provenance.rect.width() + linkWidth + lineIndent, y, placed.provenance.rect.height());
            // Left-hand rows start the line after the indent. In the user's rows it starts at the
            // item's left edge and the indent stays free on the right, after the link.
            const qreal shift = rect.left() + (trailing ? 0 : lineIndent) - placed.provenance.rect.left();
            placed.provenance.rect.translate(shift, 0);
            placed.provenance.symbolRect.translate(shift, 0);
            placed.provenance.textRect.translate(shift, 0);
            if (m_attestation)
                placed.hardwareCheck =
                    QRectF(placed.provenance.textRect.right() + noteSpacing, y, linkWidth - noteSpacing, rect.height());
            break;
        }
        }
        placed.item(item) = rect;
        y = rect.bottom();
    }
    // Rounded up to a whole number, so the last item is not cut by a fraction.
    placed.height = std::ceil(y);
    return placed;
}

qreal ChatMessageView::heightForWidth(qreal width) { return layout(width).height; }

// Gives an empty rectangle for an item that is not on show.
QRectF ChatMessageView::itemRect(Item item, qreal width) { return layout(width).items[std::size_t(item)]; }

QRectF ChatMessageView::textRect(qreal width) { return layout(width).text; }

// Empty when the link is not on offer, which callers can take as "no such action now".
QRectF ChatMessageView::actionRect(Action action, qreal width)
{
    const Layout& placed = layout(width);
    switch (action) {
    case Action::keepGoing:
        return placed.keepGoing;
    case Action::retry:
        return placed.retry;
    case Action::viewHardwareCheck:
        return placed.hardwareCheck;
    }
    return {};
}

std::optional<ChatMessageView::Action> ChatMessageView::actionAt(const QPointF& point, qreal width)
{
    for (const Action action : {Action::keepGoing, Action::retry, Action::viewHardwareCheck}) {
        const QRectF rect = actionRect(action, width);
        // Links can be hit 2 points beyond their edges. The empty test must come first: a default
        // rectangle grown this way would be 4 by 4 around the row's origin and catch points there.
        if (!rect.isEmpty() && rect.adjusted(-2, -2, 2, 2).contains(point))
            return action;
    }
    return std::nullopt;
}

// Finds the block at a height in row coordinates and returns its index with its top. The search
// runs upwards from the last block and stops at the first whose top is not below y, so a gap
// counts to the block above it and anything under the text to the last block. With tops at 10, 50
// and 90, a y of 60 gives block 1 and 50, and a y of 5 gives nothing.
std::optional<std::pair<int, qreal>> ChatMessageView::blockAt(qreal y, qreal width)
{
    const Layout& placed = layout(width);
    if (!m_blocks || placed.text.isEmpty())
        return std::nullopt;
    const int count = m_blocks->blockCount();
    for (int block = count - 1; block >= 0; --block) {
        const qreal top = placed.text.top() + m_blocks->blockRect(block, placed.textWidth).top();
        if (y >= top)
            return std::pair{block, top};
    }
    return std::nullopt;
}

std::optional<qreal> ChatMessageView::blockTop(int block, qreal width)
{
    const Layout& placed = layout(width);
    if (!m_blocks || placed.text.isEmpty() || block < 0 || block >= m_blocks->blockCount())
        return std::nullopt;
    return placed.text.top() + m_blocks->blockRect(block, placed.textWidth).top();
}

// Takes y in row coordinates, hands it to the blocks relative to the block's top, and turns the
// line's top back into row coordinates.
std::optional<std::pair<int, qreal>> ChatMessageView::lineAt(int block, qreal y, qreal width)
{
    const std::optional<qreal> top = blockTop(block, width);
    if (!top)
        return std::nullopt;
    // blockTop() has already checked that m_blocks exists and the index is in range, and has
    // cached the layout for this width.
    const Layout& placed = layout(width);
    const auto line = m_blocks->lineAt(block, y - *top, placed.textWidth);
    if (!line)
        return std::nullopt;
    return std::pair{line->first, *top + line->second};
}

// The counterpart of lineAt(): finds the top, in row coordinates, of the line for an offset in the
// block. It gives nothing when the block or the line does not exist.
std::optional<qreal> ChatMessageView::lineTop(int block, int offset, qreal width)
{
    const std::optional<qreal> top = blockTop(block, width);
    if (!top)
        return std::nullopt;
    const Layout& placed = layout(width);
    const auto line = m_blocks->lineTop(block, offset, placed.textWidth);
    if (!line)
        return std::nullopt;
    return *top + *line;
}

// Points above or below the text are pulled to its ends: above gives the default point, which is
// the start, and at or below the bottom edge gives endPoint(). A point beside the text is passed
// on with its own x.
AnswerTextPoint ChatMessageView::pointAt(const QPointF& point, qreal width)
{
    const Layout& placed = layout(width);
    if (!m_blocks || placed.text.isEmpty())
        return {};
    if (point.y() < placed.text.top())
        return {};
    if (point.y() >= placed.text.bottom())
        return endPoint();
    return m_blocks->pointAt(point - placed.text.topLeft(), placed.textWidth);
}

// Counts the whole bubble with its insets, while linkAt(), copyableCodeAt() and scrollSideways()
// accept only points within the text rectangle.
bool ChatMessageView::textContains(const QPointF& point, qreal width)
{
    const Layout& placed = layout(width);
    return m_blocks && !placed.text.isEmpty() && placed.bubble.contains(point);
}

AnswerTextPoint ChatMessageView::endPoint() const { return m_blocks ? m_blocks->endPoint() : AnswerTextPoint{}; }

QString ChatMessageView::plainText(AnswerTextPoint from, AnswerTextPoint to) const
{
    return m_blocks ? m_blocks->plainText(from, to) : QString();
}

std::optional<QUrl> ChatMessageView::linkAt(const QPointF& point, qreal width)
{
    const Layout& placed = layout(width);
    if (!m_blocks || !placed.text.contains(point))
        return std::nullopt;
    // The blocks measure from their own top left corner, the same origin paint() translates to, so
    // the text's offset is taken off the point first.
    return m_blocks->linkAt(point - placed.text.topLeft(), placed.textWidth);
}

std::optional<QString> ChatMessageView::copyableCodeAt(const QPointF& point, qreal width)
{
    const Layout& placed = layout(width);
    if (!m_blocks || !placed.text.contains(point))
        return std::nullopt;
    return m_blocks->copyableCodeAt(point - placed.text.topLeft(), placed.textWidth);
}

bool ChatMessageView::scrollSideways(const QPointF& point, qreal width, qreal deltaX)
{
    const Layout& placed = layout(width);
    if (!m_blocks || !placed.text.contains(point))
        return false;
    return m_blocks->scrollSideways(point - placed.text.topLeft(), placed.textWidth, deltaX);
}

bool ChatMessageView::bubbleContains(const QPointF& point, qreal width)
{
    return bubble() == Bubble::text && layout(width).bubble.contains(point);
}

// Splits the log just as layout() does, so an index into this list is also valid for
// abilityLineRect().
QStringList ChatMessageView::abilityLines() const
{
    return m_fields.abilityLog.isEmpty() ? QStringList() : m_fields.abilityLog.split(u'\n');
}

// An index out of range gives an empty rectangle, as does each index when the row has no ability
// log.
QRectF ChatMessageView::abilityLineRect(int index, qreal width)
{
    const Layout& placed = layout(width);
    return index >= 0 && index < placed.abilityLines.size() ? placed.abilityLines[index].rect : QRectF();
}

QString ChatMessageView::accessibleName() const
{
    // The words as shown, not the Markdown source: a screen reader says the name when focus
    // arrives, and would read out every asterisk, hash and backtick. Code is kept (it is shown).
    return spokenWith(SpeakableText::makeSpeakableText(m_fields.content, true));
}

// Reads the blocks' plain text from start to end, the same text plainText() gives for that range,
// while accessibleName() uses the speakable form of the Markdown source.
QString ChatMessageView::accessibleText() const
{
    return spokenWith(m_blocks && hasText() ? m_blocks->plainText({}, endPoint()) : m_fields.content);
}

QString ChatMessageView::spokenWith(const QString& content) const
{
    // What the row shows in words: the notes of a stopped or failed message first, then the text.
    // The state comes before the text, so a long stopped reply is not heard to its end before
    // "Stopped", and a failed reply without text is read with its error rather than as empty.
    QStringList parts;
    for (const Item item : items()) {
        if (item == Item::stoppedNote)
            parts.append(stoppedText(m_fields));
        else if (item == Item::failureNote)
            // A stored error that does not open paints no text; it is still read as a failure.
            parts.append(failureText(m_fields).isEmpty() ? u"This message failed."_s : failureText(m_fields));
    }
    // A damaged message has no content to read, so the sentence painted in its bubble is spoken in
    // its place.
    const QString text = bubble() == Bubble::damaged ? damagedText() : content;
    if (!text.isEmpty()) {
        // A note ending in no stop of its own gets one, so the reader pauses before the text.
        if (!parts.isEmpty() && !parts.constLast().isEmpty()) {
            // "Stopped" becomes "Stopped.", while "This message failed." is left alone. back()
            // needs a non-empty string, which the condition around it ensures.
            const QChar last = parts.constLast().back();
            if (last != u'.' && last != u'!' && last != u'?')
                parts.last().append(u'.');
        }
        parts.append(text);
    }
    // Only the user role is read as "You"; system messages share the other name with the
    // assistant.
    return (m_fields.role == MessageRole::user ? u"You"_s : u"Lumaret"_s) + u": "_s + parts.join(u'\n');
}

// The drawn progress bubble at a moment in time: its width follows the indicator's current row and
// is capped at the column, while top and height come from the layout. A user's bubble keeps its
// right edge fixed and the others their left edge. Empty when no progress bubble is on show.
QRectF ChatMessageView::progressRect(qreal width, const QDateTime& now)
{
    const Layout& placed = layout(width);
    if (bubble() != Bubble::progress)
        return {};
    const QSizeF row = m_progress.size(now);
    const qreal bubbleWidth = std::min(placed.bubble.width(), std::ceil(row.width()) + 2 * bubbleHorizontalInset);
    const bool trailing = m_fields.role == MessageRole::user;
    return QRectF(trailing ? placed.bubble.right() - bubbleWidth : placed.bubble.left(), placed.bubble.top(),
                  bubbleWidth, placed.bubble.height());
}

// Returns the y from which the row must be painted again: nothing when no change is recorded, 0
// for the whole row.
std::optional<qreal> ChatMessageView::takeChangedTop(qreal width)
{
    // Read and cleared in one step, so each recorded change is reported once. A caller that drops
    // the result loses the repaint.
    const Change change = std::exchange(m_change, Change::none);
    if (change == Change::none)
        return std::nullopt;
    if (change == Change::all || !m_blocks || m_blocks->blockCount() == 0)
        return 0;
    const Layout& placed = layout(width);
    const QRectF bubble = placed.items[std::size_t(Item::bubble)];
    // If the bubble moved or changed width since it was painted, its edges differ above the
    // changed text too, so the whole row is painted. The bottom is left out of the test, because
    // growing or shrinking there is covered by the corners below.
    if (bubble.left() != m_paintedBubble.left() || bubble.right() != m_paintedBubble.right() ||
        bubble.top() != m_paintedBubble.top())
        return 0;
    // Blocks can vanish when later text merges or shortens them. With change 4 recorded and only 3
    // blocks left, the last block, 2, is taken from its top, since the offset belonged to the
    // block that is gone.
    const int block = std::min(m_changedBlock, m_blocks->blockCount() - 1);
    const qreal within = block == m_changedBlock ? m_changedWithin : 0;
    const qreal blockTop = placed.text.top() + m_blocks->blockRect(block, placed.textWidth).top() + within;
    // The bubble's bottom corners, where it was painted and where it is now, are painted again too
    // (a point of margin for the edge's smoothing).
    const qreal corners = std::min(m_paintedBubble.bottom(), bubble.bottom()) - bubbleRadius - 1;
    // Whichever lies higher counts. With a radius of 12, a bubble painted down to 200 and now
    // reaching 240 has its corners from 187; text changed from 195 on then still gives 187.
    return std::max<qreal>(0, std::min(blockTop, corners));
}

// Only the blocks let go of their layouts. m_layout stays, so heightForWidth() at the same width
// is still answered from the cache.
void ChatMessageView::releaseLayouts()
{
    if (m_blocks)
        m_blocks->releaseLayouts();
}

// Draws with the row's top left corner at the painter's origin, and exposed is in those
// coordinates as well. The painter's state is saved and restored around it all.
void ChatMessageView::paint(QPainter& painter, qreal width, const QPalette& palette, const QRectF& exposed,
                            const PaintState& state)
{
    const Layout& placed = layout(width);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor secondary = DesignTokens::secondary(palette);
    const QColor tertiary = DesignTokens::tertiary(palette);
    const QColor link = DesignTokens::accent(palette);

    const auto paintLine = [&](const SymbolLine& line, const QFont& font, const QColor& colour,
                               const QColor& symbolColour) {
        if (!line.symbol.isEmpty())
            SymbolImages::paint(painter, line.symbolRect, line.symbol, symbolColour);
        drawText(painter, line.textRect, line.text, font, colour);
    };
    const auto paintLink = [&](Action action, const QRectF& rect, const QString& text, const QFont& font) {
        drawText(painter, rect, text, font, link, state.hovered == action);
    };
    const QColor bubbleFill = m_fields.role == MessageRole::user
                                  ? DesignTokens::withOpacity(DesignTokens::accent(palette), userBubbleOpacity)
                                  : DesignTokens::withOpacity(DesignTokens::primary(palette),
                                                              quaternaryOpacity * neutralBubbleOpacity);
    const auto paintBubble = [&](const QRectF& rect) {
        QPainterPath path;
        path.addRoundedRect(rect, bubbleRadius, bubbleRadius);
        painter.fillPath(path, bubbleFill);
    };

    for (const Item item : items()) {
        const QRectF rect = placed.items[std::size_t(item)];
        // The bubble is exempt from this skip because its position must be recorded even when it
        // is out of view; each kind of bubble tests the exposed area itself.
        if (!rect.intersects(exposed) && item != Item::bubble)
            continue;
        switch (item) {
        case Item::attachmentLabel:
            paintLine(placed.attachment, caption2Font(), secondary, secondary);
            break;
        case Item::abilityLog:
            for (const SymbolLine& line : placed.abilityLines)
                paintLine(line, caption2Font(), tertiary, tertiary);
            break;
        case Item::bubble:
            if (bubble() == Bubble::text) {
                // Recorded before the exposure test, so takeChangedTop() compares with the
                // bubble's place at the latest paint, even if that paint did not reach it.
                m_paintedBubble = rect;
                if (!rect.intersects(exposed))
                    break;
                paintBubble(rect);
                painter.save();
                painter.translate(placed.text.topLeft());
                // The exposed area moves into the blocks' coordinates along with the painter: with
                // the text starting at y 20, an exposed top of 100 becomes 80.
                m_blocks->paint(painter, placed.textWidth, palette, exposed.translated(-placed.text.topLeft()),
                                state.selectionFrom, state.selectionTo);
                painter.restore();
            } else if (bubble() == Bubble::damaged) {
                if (!rect.intersects(exposed))
                    break;
                paintBubble(rect);
                SymbolImages::paint(painter, placed.damaged.symbolRect, placed.damaged.symbol, DesignTokens::warning());
                painter.setFont(DesignTokens::systemFont(textPointSize(m_textSize)));
                painter.setPen(secondary);
                painter.drawText(placed.damaged.textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                 placed.damaged.text);
            } else {
                // This asks layout() for the same width, so it hits the cache and the reference in
                // placed stays valid.
                const QRectF progress = progressRect(width, state.now);
                if (!progress.intersects(exposed))
                    break;
                paintBubble(progress);
                // The row is centred in the bubble, whose height was reserved for the tallest
                // content and may exceed what is shown now.
                const QSizeF row = m_progress.size(state.now);
                m_progress.paint(painter,
                                 QPointF(progress.left() + bubbleHorizontalInset,
                                         progress.top() + (progress.height() - row.height()) / 2),
                                 palette, state.now, state.progressOnScreenSeconds);
            }
            break;
        case Item::sourceChips:
            painter.save();
            painter.translate(placed.chips.topLeft());
            m_chips.paint(painter, placed.chips.width(), palette);
            painter.restore();
            break;
        case Item::lengthLimitNote:
            paintLine(placed.lengthLimit, captionFont(), secondary, secondary);
            paintLink(Action::keepGoing, placed.keepGoing, u"Keep going"_s, captionFont());
            break;
        case Item::stoppedNote:
            paintLine(placed.stopped, caption2Font(), tertiary, tertiary);
            break;
        case Item::failureNote:
            SymbolImages::paint(painter, placed.failure.symbolRect, placed.failure.symbol, DesignTokens::warning());
            painter.setFont(captionFont());
            painter.setPen(secondary);
            // Drawn directly, since drawText() above is limited to a single line. The flags that
            // affect wrapping must match those used for measuring in layout(), or the text could
            // outgrow its rectangle.
            painter.drawText(placed.failure.textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                             placed.failure.text);
            if (m_offersRetry)
                paintLink(Action::retry, placed.retry, u"Retry"_s, captionFont());
            break;
        case Item::provenanceLine:
            paintLine(placed.provenance, caption2Font(), tertiary, tertiary);
            if (m_attestation)
                paintLink(Action::viewHardwareCheck, placed.hardwareCheck, u"View hardware check"_s, caption2Font());
            break;
        }
    }
    painter.restore();
}
