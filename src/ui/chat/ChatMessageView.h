#pragma once

#include "app/ChatTextSize.h"
#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "app/ProofLedgerPlace.h"
#include "chat/ReplyIndicator.h"
#include "network/ProofLedger.h"
#include "ui/answers/AnswerBlocksView.h"
#include "ui/answers/SourceChipsView.h"
#include "ui/chat/TypingIndicatorView.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <memory>
#include <optional>

class ChatMessage;
class QPainter;
class QPalette;

// The layout and painting of one message of the transcript. Not a widget: the transcript paints
// every message in one scroll area and hands each its column width.
//
// A user's message sits on the right in an accent-tinted bubble, any other on the left in a neutral
// one (an assistant's message keeps 48 points free on the right, a system message takes the whole
// width). Around the bubble, in a fixed order, the column shows what else the message carries: the
// attachment's name, the ability log, the source chips, the notes of a reply cut at the length
// limit, stopped or failed, and where an assistant's reply was produced. While a reply has no text
// yet its bubble holds the progress row instead, and while its stored text is damaged a line saying
// so. "Keep going", "Retry" and "View hardware check"
// are painted links; the transcript hit-tests them with actionAt().
class ChatMessageView {
public:
    // The column's items, in their order.
    enum class Item {
        attachmentLabel,
        abilityLog,
        bubble,
        sourceChips,
        lengthLimitNote,
        stoppedNote,
        failureNote,
        provenanceLine,
    };
    // What the bubble holds: nothing, the progress row, the text, or the line saying that the stored
    // text is damaged.
    enum class Bubble { none, progress, text, damaged };
    // The painted links.
    enum class Action { keepGoing, retry, viewHardwareCheck };

    // What the view reads of a message, its sealed fields opened (a field that does not open reads
    // as empty text).
    struct Fields {
        QUuid id;
        MessageRole role = MessageRole::user;
        MessageStatus status = MessageStatus::delivered;
        QDateTime createdAt;
        QString content;
        // The stored content is sealed text that fails its check (`content` is then empty).
        bool contentDamaged = false;
        std::optional<QString> attachmentName;
        QString abilityLog;
        std::optional<QString> errorMessage;
        std::optional<QStringList> sourceDomains;
        bool hitTokenLimit = false;
        std::optional<ProofLedgerPlace> place;

        // `content`, when given, stands for the message's opened text (a streaming reply's text as
        // the chat controller holds it), and the sealed text is not opened.
        static Fields of(const ChatMessage& message, std::optional<QString> content = std::nullopt);
        friend bool operator==(const Fields&, const Fields&) = default;
    };

    // Where a reply was produced, as the provenance line shows it.
    struct Provenance {
        QString symbol;
        QString text;
        friend bool operator==(const Provenance&, const Provenance&) = default;
    };

    static constexpr qreal itemSpacing = 4;
    static constexpr qreal sideSpace = 48;
    static constexpr qreal bubbleRadius = 14;
    static constexpr qreal bubbleHorizontalInset = 12;
    static constexpr qreal textVerticalInset = 8;
    static constexpr qreal progressVerticalInset = 10;
    static constexpr qreal lineIndent = 2;
    static constexpr qreal abilityRowSpacing = 2;
    static constexpr qreal abilitySymbolSpacing = 5;
    static constexpr qreal noteSpacing = 6;
    static constexpr qreal smallSymbolSize = 9;

    static Bubble bubbleFor(const Fields& fields);
    static QList<Item> itemsFor(const Fields& fields, bool offersRetry, bool offersContinue);
    // Nothing for a place without a provenance line (a refused private-cloud turn).
    static std::optional<Provenance> provenanceOf(const ProofLedgerPlace& place);
    // The symbol of one ability-log line: a step still running ends with "…".
    static QString abilitySymbol(const QString& line);
    static qreal textPointSize(ChatTextSize size);
    static qreal codePointSize(ChatTextSize size);
    // The failure note's text: the message's error, else "This message failed."
    static QString failureText(const Fields& fields);
    // The stopped note's text: "Stopped", or the note of a reply that an ended run left unfinished.
    static QString stoppedText(const Fields& fields);
    // What the bubble of a message whose stored text is damaged says.
    static QString damagedText();
    // A height for a message of `characters` characters at `width` without laying it out.
    static qreal estimatedHeight(qsizetype characters, qreal width, ChatTextSize size);

    explicit ChatMessageView(Fields fields, ChatTextSize textSize = ChatTextSize::medium);
    ~ChatMessageView();
    ChatMessageView(const ChatMessageView&) = delete;
    ChatMessageView& operator=(const ChatMessageView&) = delete;

    // Inputs. Each setter returns whether anything shown changed.
    const Fields& fields() const { return m_fields; }
    bool setFields(Fields fields);
    ChatTextSize textSize() const { return m_textSize; }
    bool setTextSize(ChatTextSize size);
    bool offersRetry() const { return m_offersRetry; }
    bool setOffersRetry(bool offers);
    bool offersContinue() const { return m_offersContinue; }
    bool setOffersContinue(bool offers);
    const std::optional<ProofLedger::Entry>& attestation() const { return m_attestation; }
    bool setAttestation(std::optional<ProofLedger::Entry> entry);
    const std::optional<ReplyIndicator>& indicator() const { return m_indicator; }
    bool setIndicator(std::optional<ReplyIndicator> indicator);
    void setReduceMotion(bool reduce);
    // The companion's art for the progress row's figure (none: the orb).
    bool setCompanionArt(std::optional<AnimatedArt> art);

    QList<Item> items() const { return itemsFor(m_fields, m_offersRetry, m_offersContinue); }
    Bubble bubble() const { return bubbleFor(m_fields); }
    // The progress row's phase: the indicator, else dots since the message was created.
    ReplyIndicator progressPhase() const;
    const TypingIndicatorView& progressRow() const { return m_progress; }

    // Geometry, in the message's coordinates for a column `width` wide.
    qreal heightForWidth(qreal width);
    // An item's rectangle (empty when it is not shown). The progress bubble's width follows its
    // texts; this gives its widest place.
    QRectF itemRect(Item item, qreal width);
    // Where the text column of the bubble lies (empty without a text bubble).
    QRectF textRect(qreal width);
    // The painted link under `point`, if any.
    std::optional<Action> actionAt(const QPointF& point, qreal width);
    QRectF actionRect(Action action, qreal width);
    // The block of the text at height `y` and that block's top, for keeping a reading position;
    // nothing without a text bubble.
    std::optional<std::pair<int, qreal>> blockAt(qreal y, qreal width);
    std::optional<qreal> blockTop(int block, qreal width);
    // Within a block of wrapped text: the line at height `y` (the offset of its first character and
    // its top) and the top of the line that holds an offset, in the message's coordinates.
    std::optional<std::pair<int, qreal>> lineAt(int block, qreal y, qreal width);
    std::optional<qreal> lineTop(int block, int offset, qreal width);

    // Text, for selection and copying. Points above the text give its start, below it its end.
    bool hasText() const { return bubble() == Bubble::text; }
    AnswerTextPoint pointAt(const QPointF& point, qreal width);
    bool textContains(const QPointF& point, qreal width);
    AnswerTextPoint endPoint() const;
    QString plainText(AnswerTextPoint from, AnswerTextPoint to) const;
    std::optional<QUrl> linkAt(const QPointF& point, qreal width);
    std::optional<QString> copyableCodeAt(const QPointF& point, qreal width);
    bool scrollSideways(const QPointF& point, qreal width, qreal deltaX);
    // Whether `point` lies on the bubble (where "Copy Message" is offered).
    bool bubbleContains(const QPointF& point, qreal width);

    // The lines of the ability log as shown ("Read example.com", "Couldn't read example.com"), none
    // without a log, and where one of them lies (empty for a line not shown).
    QStringList abilityLines() const;
    QRectF abilityLineRect(int index, qreal width);

    // "You: " or "Lumaret: ", the stopped note and the failure note when the message shows them, then
    // on a line of its own the content cleaned of its Markdown.
    QString accessibleName() const;
    // The same with the text as shown (its Markdown rendered to plain text), which a screen reader
    // reads line by line.
    QString accessibleText() const;

    struct PaintState {
        QDateTime now;                       // the wall clock, for the progress row's texts and dots
        double progressOnScreenSeconds = 0;  // how long the progress row has been shown
        std::optional<Action> hovered;
        AnswerTextPoint selectionFrom;
        AnswerTextPoint selectionTo;
    };
    // Paints the message laid out at `width` with its top-left corner at the painter's origin;
    // `exposed` is the part to paint in message coordinates.
    void paint(QPainter& painter, qreal width, const QPalette& palette, const QRectF& exposed,
               const PaintState& state);
    // What of the painting changed since the last call (and the last paint): nothing, or the part
    // from a height down, in the message's coordinates at `width`. When only the text changed and
    // the bubble kept its place and size, that is the top of the first text block rebuilt; after any
    // other change it is the message's top. The transcript repaints that part alone.
    std::optional<qreal> takeChangedTop(qreal width);
    // The progress row's rectangle at `now` (empty without one), for repainting it alone.
    QRectF progressRect(qreal width, const QDateTime& now);

    // Drops the text layouts (heights stay known); the next paint lays out again.
    void releaseLayouts();
    // The text's column, for tests and measurements; null without content.
    AnswerBlocksView* blocks() const { return m_blocks.get(); }

private:
    // "You: " or "Lumaret: ", the stopped and failure notes, and `content` (or the damaged line).
    QString spokenWith(const QString& content) const;
    struct Layout;
    const Layout& layout(qreal width);
    void invalidate();
    void syncBlocks();
    void changedAll() { m_change = Change::all; }

    Fields m_fields;
    ChatTextSize m_textSize;
    bool m_offersRetry = false;
    bool m_offersContinue = false;
    std::optional<ProofLedger::Entry> m_attestation;
    std::optional<ReplyIndicator> m_indicator;
    TypingIndicatorView m_progress;
    std::unique_ptr<AnswerBlocksView> m_blocks;
    SourceChipsView m_chips;
    std::unique_ptr<Layout> m_layout;

    // What changed since takeChangedTop() last read it: a view not painted yet counts as changed.
    enum class Change { none, text, all };
    Change m_change = Change::all;
    int m_changedBlock = 0;      // with Change::text: the first text block rebuilt
    qreal m_changedWithin = 0;  // and how far down that block it is unchanged
    QRectF m_paintedBubble;  // the bubble as last painted
};
