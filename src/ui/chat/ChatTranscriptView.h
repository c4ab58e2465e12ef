#pragma once

#include "app/ChatTextSize.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "ui/answers/AnswerBlocksView.h"
#include "ui/chat/BottomFollowTracker.h"
#include "ui/chat/ChatMessageView.h"
#include "ui/chat/FollowState.h"
#include "ui/chat/StreamFollowDriver.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtWidgets/QAbstractScrollArea>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatMessage;
class ChatViewModel;
class Conversation;
class CompanionArtStore;
class QMenu;

// The scrolling list of the open conversation's messages: one scroll area that lays out and paints
// every message itself (a ChatMessageView each, no widget per message), bound to the chat session
// controller's messages, reply indicators and proof entries.
//
// Position. Rows are stacked in a column at most `columnWidth` wide, 10 points apart and padded
// 12 points; their heights are cached for the column's width and summed into running totals, so
// the row at a height is found by a binary search. Rows not laid out yet carry a height estimated
// from their length, refined in idle slices of at most 4 ms. The scroll position is kept as an
// anchor (a message, a block of its text and an offset) or "at the end", so corrections of heights
// above the viewport never move what the user reads; scrolling shifts the painted pixels. Message
// views with their text layouts are kept only for messages near the viewport (and those the
// selection, the anchor or a sideways scroll refers to); the others keep their heights alone.
//
// Following. While stuck to its end, the transcript scrolls to the end when the last message's text
// changes, at most once per 0.12 s on the injected clock (StreamFollowDriver); the user's own
// scrolling lets go or takes hold again (BottomFollowTracker); a change of the number of messages
// or another conversation takes hold and shows the end.
//
// Selection runs across messages between two points {message, block, offset}: a drag selects, a
// click without a drag opens a link or presses a painted link ("Keep going", "Retry", "View hardware
// check"). Text streamed after a selection was made never joins it. Copy (Ctrl+C), Select All,
// "Copy Message" and "Copy Code" go through the concealed clipboard with a 120-second clear.
//
// Keyboard. One message has the keyboard focus inside the transcript: Up and Down move it one
// message at a time, Home and End to the first and the last, and the view scrolls to show it; the
// Menu key and Shift+F10 open its menu. Assistive technology hears it as the focused item of the
// list. Page Up, Page Down, Space and Shift+Space scroll the text without moving it.
class ChatTranscriptView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A place in the transcript's text.
    struct TextPoint {
        QUuid message;
        AnswerTextPoint at;
        friend bool operator==(const TextPoint&, const TextPoint&) = default;
    };
    // Where the transcript is scrolled to, when not at the end: a block of a message's text (-1 for
    // the message's own top) and the offset below that block's top, or in a block of wrapped text
    // below the top of the line that holds the character `character`. A paragraph runs over many
    // lines, which a change of the text size wraps anew: the line read stays at the top.
    struct Anchor {
        QUuid message;
        int block = -1;
        qreal offset = 0;
        std::optional<int> character;
    };

    static constexpr qreal rowSpacing = 10;
    static constexpr qreal padding = 12;
    static constexpr qreal bottomAnchorHeight = 1;
    static constexpr qreal panelColumnWidth = 760;
    static constexpr qreal lineStep = 40;
    static constexpr qreal focusRingWidth = 2;
    static constexpr std::chrono::milliseconds idleSlice{4};
    static constexpr std::chrono::seconds copyClearDelay{120};

    ChatTranscriptView(ChatViewModel& viewModel, ChatTextSize textSize, std::optional<qreal> columnWidth = panelColumnWidth,
                       Clock& clock = Clock::system(), QWidget* parent = nullptr);
    ~ChatTranscriptView() override;

    ChatViewModel& viewModel() const { return *m_viewModel; }
    ChatTextSize textSize() const { return m_textSize; }
    void setTextSize(ChatTextSize size);
    // Shown at the top of the column while there are no messages; the transcript takes ownership.
    void setEmptyContent(QWidget* content);
    // The system's wish for less motion: the progress dots stop cycling.
    void setReduceMotion(bool reduce);
    // The store of the companion's art: a reply's progress row shows the companion while its art
    // is loaded and follows it as it changes, and the orb without a store or without art.
    void setArtStore(CompanionArtStore* store);

    // Whether the transcript lies over a picture (the Gallery appearance's backdrop): it is then
    // see-through, and scrolling repaints all of it. Otherwise it paints the window colour under its
    // messages itself, so scrolling, as the user does or following a streamed reply, moves the
    // painted pixels and repaints only what came into view and what changed.
    void setOverPicture(bool overPicture);
    bool isOverPicture() const { return m_overPicture; }
    // Whether the ring that shows keyboard focus is drawn: the transcript has the focus and got it
    // from the keyboard (Tab, Shift+Tab, a shortcut), not from a click.
    bool showsFocusRing() const { return m_focusFromKeyboard && hasFocus(); }

    FollowState& follow() { return m_follow; }
    const FollowState& follow() const { return m_follow; }

    // Applies the controller's pending changes and lays out what is visible now (the transcript
    // also does it on the next turn of the event loop).
    void flushChanges();
    // Lays out every row whose height is still estimated (the idle slices do this over time).
    void refineAll();
    bool hasEstimatedHeights() const;

    // Geometry in points (the scroll bar's units).
    bool isAtEnd() const { return !m_anchor.has_value(); }
    const std::optional<Anchor>& anchor() const { return m_anchor; }
    qreal contentHeight();
    qreal scrollTop();
    qreal distanceFromBottom();
    BottomFollowTracker::Probe probe();
    // Scrolls as the user does (the follow tracker hears of it).
    void scrollByUser(qreal deltaY);
    // Shows the end without touching the follow state.
    void scrollToEnd();

    int messageCount() const { return int(m_rows.size()); }
    QUuid messageID(int row) const { return m_rows[std::size_t(row)].id; }
    // The row's message view (made and laid out on demand); null past the end.
    ChatMessageView* messageView(int row);
    // A row's rectangle in viewport coordinates.
    QRect messageRect(int row);
    // The row under a viewport point; -1 for none.
    int rowAt(const QPoint& viewportPoint);

    // Selection.
    std::optional<std::pair<TextPoint, TextPoint>> selection() const;
    void setSelection(const TextPoint& anchor, const TextPoint& focus);
    void clearSelection();
    void selectAll();
    QString selectedText();
    void copySelection();
    TextPoint textPointAt(const QPoint& viewportPoint);

    // What a click at a viewport point would press; nothing over no painted link.
    std::optional<ChatMessageView::Action> actionAt(const QPoint& viewportPoint);
    // Presses a painted link of a row as a click does.
    void trigger(int row, ChatMessageView::Action action);
    // The context menu at a viewport point ("Copy Code" over code, "Copy Message" over a bubble);
    // null where there is none.
    std::unique_ptr<QMenu> contextMenuAt(const QPoint& viewportPoint);
    // The message a context menu opened from the keyboard (the Menu key, Shift+F10) is for: the one
    // with the keyboard focus; -1 without messages.
    int keyboardMenuRow();
    // The message with the keyboard focus: the one the arrows, Home and End moved to, a click or the
    // end of a selection was in; when there is none yet (or it left the conversation), the lowest
    // one in view. -1 without messages.
    int focusedRow();
    // Moves the keyboard focus to a message and scrolls to show it (its top, when it is taller
    // than the viewport), as the arrows do.
    void setFocusedRow(int row);
    // That menu for a row: "Copy Message" for a message with text, then the painted links the
    // message shows ("Keep going", "Retry", "View hardware check"), so the keyboard reaches them
    // too; null when it would be empty.
    std::unique_ptr<QMenu> messageMenu(int row);

Q_SIGNALS:
    // A link in a message was clicked (only http and https links are offered).
    void linkActivated(const QUrl& url);
    // A screen reader was told that the message at `row` has the focus (an accessibility Focus event
    // for the list's item); also when the same message is said again.
    void focusedMessageSaid(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void paintFocusRing(QPainter& painter);
    // Makes the message at `index` the focused one; tells assistive technology when the transcript
    // has the focus and the message changed (or `always`).
    void focusMessage(std::size_t index, bool always = false);
    void notifyFocusedMessage();
    // Scrolls as little as shows the whole row, or its top when it is taller than the viewport.
    void showRow(std::size_t index);

private:
    struct Row {
        QPointer<ChatMessage> message;
        QUuid id;
        std::unique_ptr<ChatMessageView> view;
        qreal height = 0;
        qreal heightWidth = -1;  // the column width `height` was laid out for; -1: estimated
        ChatTextSize heightTextSize = ChatTextSize::medium;  // the text size `height` was laid out at
        bool dirty = true;       // the message changed since the view last read it
        bool hasLayouts = false;
        bool scrolledSideways = false;  // the user scrolled a block of it sideways: its view keeps the offset
        bool refreshed = false;  // its view read the changed message since the last repaint of changes
        // It shows another message than the row at its place did when last painted: all of it is
        // painted again.
        bool shownAnew = false;
        std::optional<Clock::Instant> progressShownAt;
    };

    void scheduleSync();
    void sync();
    // Matches the rows to the controller's messages; returns whether the count changed and whether
    // another conversation is shown.
    void rebuildRows(bool& countChanged, bool& conversationSwitched);
    // Listens to the changes of the open conversation's messages (one connection for all).
    void watchConversation();
    void refreshRowInputs(std::size_t index);
    ChatMessageView& viewOf(std::size_t index);
    qreal columnWidth() const;
    qreal columnLeft() const;
    // Whether a row's height was laid out for what is shown now: the column's width and the text
    // size. Any other height is an estimate, whether or not the row still has its view.
    bool isExact(const Row& row) const
    {
        return row.heightWidth == columnWidth() && row.heightTextSize == m_textSize;
    }
    void layOutRow(std::size_t index);
    void estimateRow(std::size_t index);
    qreal rowTop(std::size_t index);
    void updateTops();
    std::size_t rowIndexAt(qreal y);
    qreal maxTop();
    qreal topForPosition();
    Anchor anchorAt(qreal top);
    void layOutVisible();
    void applyPosition();
    void setScrollBar(qreal top);
    void releaseFarLayouts();
    // Whether a row's view stays when the row is far from the viewport (something refers to it).
    bool keepsView(std::size_t index) const;
    void scheduleRefinement();
    void refineSlice();
    void updateAnimationTimer();
    void applyCompanionArt();
    std::optional<std::size_t> indexOf(const QUuid& id) const;
    // The row and the point in that row's coordinates under a viewport point.
    std::optional<std::pair<std::size_t, QPointF>> hit(const QPoint& viewportPoint);
    std::optional<std::pair<std::size_t, std::size_t>> selectedRows() const;
    void showAttestation(std::size_t index);
    void copyMessage(const QUuid& id);
    void placeEmptyContent();
    // After a change of the messages: moves the painted pixels with the rows above the first change
    // and repaints from that change down, or repaints everything when `whole`.
    void repaintChanges(qreal previousTop, const std::optional<std::pair<std::size_t, qreal>>& firstRefreshed,
                        bool whole);
    std::optional<std::size_t> firstRefreshedRow() const;
    // Moves the painted pixels by `shift` points (down when positive) where the viewport keeps its
    // pixels, and repaints it whole otherwise.
    void scrollPainted(qreal shift);
    void userScrolledTo(qreal newTop, qreal previousTop);

    ChatViewModel* m_viewModel;
    ChatTextSize m_textSize;
    std::optional<qreal> m_columnWidth;
    Clock* m_clock;
    FollowState m_follow;
    StreamFollowDriver m_driver;
    bool m_reduceMotion = false;
    bool m_overPicture = false;
    bool m_focusFromKeyboard = false;
    QPointer<CompanionArtStore> m_artStore;
    QMetaObject::Connection m_artConnection;
    QPointer<QWidget> m_emptyContent;

    std::vector<Row> m_rows;
    QPointer<Conversation> m_watched;
    QMetaObject::Connection m_messageChanges;
    QHash<QUuid, std::size_t> m_indexByID;
    std::optional<QUuid> m_conversationID;
    bool m_builtOnce = false;
    std::vector<qreal> m_tops;  // running totals: the top of each row
    std::size_t m_topsValidUpTo = 0;
    qreal m_layoutWidth = -1;

    std::optional<Anchor> m_anchor;  // nothing: at the end
    qreal m_top = 0;                 // the content offset shown
    qreal m_probeDistance = 0;       // the distance from the end when the position was last set
    std::optional<QString> m_lastText;  // the last message's text at the last change
    bool m_settingScrollBar = false;

    std::optional<QUuid> m_focusedMessage;
    std::size_t m_focusedIndex = 0;  // where it was, for a successor when it leaves
    bool m_focusSayingPending = false;

    std::optional<TextPoint> m_selectionAnchor;
    std::optional<TextPoint> m_selectionFocus;
    std::optional<QPoint> m_pressAt;
    std::optional<std::pair<QUuid, ChatMessageView::Action>> m_pressedAction;
    bool m_dragging = false;
    std::optional<std::pair<QUuid, ChatMessageView::Action>> m_hovered;

    bool m_syncPending = false;
    QTimer m_syncTimer;
    QTimer m_refineTimer;
    std::unique_ptr<Clock::Timer> m_animationTimer;
    QPointer<QWidget> m_popover;  // the open proof popover
};
