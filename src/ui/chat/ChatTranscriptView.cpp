/*
 * Paints a conversation as one column of rows, each with a measured or estimated height and a view
 * that may be dropped far from the viewport. Changes of the view model mark rows dirty and start a
 * zero-delay timer; sync() then rebuilds the rows, measures the visible ones, settles the position
 * and repaints what changed. The position is the end of the content, or an anchor in a message
 * while m_anchor is set, and m_top is derived from it again whenever heights change. Entry points
 * such as messageRect() flush pending changes first. Selection, focus and hover name messages by
 * id, so they outlast a rebuild.
 */
#include "ui/chat/ChatTranscriptView.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionArtStore.h"
#include "system/Clipboard.h"
#include "ui/answers/AttestationPopoverView.h"
#include "ui/chat/ChatTranscriptAccessible.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/KeyboardMenu.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// How far beyond the viewport text layouts are kept, in viewport heights.
constexpr qreal keptLayoutsReach = 2;

}  // namespace

// The view model and the clock are taken by reference and not copied, so both have to live as long
// as the view uses them. The driver works on m_follow and moves the view through scrollToEnd().
// The closing sync() builds the rows at once, so a new view can already be asked about its
// messages.
ChatTranscriptView::ChatTranscriptView(ChatViewModel& viewModel, ChatTextSize textSize,
                                       std::optional<qreal> columnWidth, Clock& clock, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_viewModel(&viewModel),
      m_textSize(textSize),
      m_columnWidth(columnWidth),
      m_clock(&clock),
      m_driver(m_follow, clock, [this] { scrollToEnd(); })
{
    setObjectName(u"chatTranscript"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // Qt does not clear an opaque viewport before painting, so paintEvent() has to fill the
    // background itself. In return the painted pixels can be moved when scrolling.
    // setOverPicture() switches the attribute off when the background must show through.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events come only while a button is held, and the hover state and
    // cursor shape in mouseMoveEvent() would not follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::ArrowCursor);
    verticalScrollBar()->setSingleStep(int(lineStep));
    ChatTranscriptAccessible::install();

    // A single shot with no delay gathers the changes of one turn of the event loop: ten message
    // changes signalled in a row lead to one sync().
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(0);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        // flushChanges() may have done the work between the start of the timer and its firing;
        // then nothing is left to do here.
        if (m_syncPending)
            sync();
    });
    m_refineTimer.setSingleShot(true);
    m_refineTimer.setInterval(0);
    connect(&m_refineTimer, &QTimer::timeout, this, &ChatTranscriptView::refineSlice);

    connect(m_viewModel, &ChatViewModel::messagesChanged, this, &ChatTranscriptView::scheduleSync);
    connect(m_viewModel, &ChatViewModel::currentConversationChanged, this, &ChatTranscriptView::scheduleSync);
    connect(m_viewModel, &ChatViewModel::replyIndicatorsChanged, this, [this] {
        // Three kinds of row are read again: those showing progress, those with an indicator now,
        // and those whose view still shows an indicator that may have been taken away. Rows
        // without a view are left out, since they read the indicators when their view is made.
        for (Row& row : m_rows) {
            if (row.view && (row.view->bubble() == ChatMessageView::Bubble::progress ||
                             m_viewModel->replyIndicators().contains(row.id) || row.view->indicator()))
                row.dirty = true;
        }
        scheduleSync();
    });
    sync();
}

// QObject drops its connections only in its own destructor, after this class's members are gone.
// Cutting this one here keeps its handler, which reads m_rows and m_indexByID, from running on
// destroyed members.
ChatTranscriptView::~ChatTranscriptView() { disconnect(m_messageChanges); }

void ChatTranscriptView::setTextSize(ChatTextSize size)
{
    if (size == m_textSize)
        return;
    m_textSize = size;
    // Every height laid out at the old size is an estimate now (isExact), also those of rows far
    // from the viewport that gave up their views; the views still held take the new size.
    for (Row& row : m_rows) {
        if (row.view)
            row.view->setTextSize(size);
    }
    // A new size can change every height, so all tops are computed afresh. Only the visible rows
    // are measured now; the scheduled refinement does the others in slices.
    m_topsValidUpTo = 0;
    layOutVisible();
    applyPosition();
    scheduleRefinement();
    viewport()->update();
}

void ChatTranscriptView::setEmptyContent(QWidget* content)
{
    // The view owns this widget: the former content is deleted here, and the new one becomes a
    // child of the viewport and is destroyed with it. A caller must not keep a pointer to content
    // it has replaced.
    delete m_emptyContent;
    m_emptyContent = content;
    if (content)
        content->setParent(viewport());
    placeEmptyContent();
}

void ChatTranscriptView::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    for (Row& row : m_rows) {
        if (row.view)
            row.view->setReduceMotion(reduce);
    }
    viewport()->update();
}

void ChatTranscriptView::setOverPicture(bool overPicture)
{
    if (overPicture == m_overPicture)
        return;
    m_overPicture = overPicture;
    // A see-through viewport must let Qt restore what lies behind it before each paint.
    // scrollPainted() reads m_overPicture for the same reason and repaints instead of moving
    // pixels.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, !overPicture);
    viewport()->update();
}

void ChatTranscriptView::setArtStore(CompanionArtStore* store)
{
    if (store == m_artStore)
        return;
    // The connection to the former store is cut before the pointer changes, so a store no longer
    // shown cannot trigger further updates. A null store is allowed and takes the art away.
    disconnect(m_artConnection);
    m_artStore = store;
    if (store)
        m_artConnection = connect(store, &CompanionArtStore::artChanged, this, &ChatTranscriptView::applyCompanionArt);
    applyCompanionArt();
}

void ChatTranscriptView::applyCompanionArt()
{
    const CompanionArtStore* const store = m_artStore.data();
    const std::optional<AnimatedArt> art = store ? store->art() : std::nullopt;
    bool changed = false;
    for (Row& row : m_rows) {
        if (row.view && row.view->setCompanionArt(art)) {
            // columnWidth() is at least 0, so a stored width of -1 matches none and the row is
            // measured again. Only views that report a change are marked. Rows without a view get
            // the art in refreshRowInputs() when their view is made.
            row.heightWidth = -1;
            changed = true;
        }
    }
    if (!changed)
        return;
    m_topsValidUpTo = 0;
    layOutVisible();
    applyPosition();
    scheduleRefinement();
    viewport()->update();
}

// --- Following the controller -------------------------------------------------------------------

void ChatTranscriptView::scheduleSync()
{
    m_syncPending = true;
    // A timer already running is not started again; restarting it at each change would keep
    // putting the sync off while changes stream in.
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

void ChatTranscriptView::flushChanges()
{
    if (m_syncPending)
        sync();
}

void ChatTranscriptView::sync()
{
    // The flag is cleared first because calls made further down, such as focusedRow(), flush
    // pending changes themselves and would otherwise enter sync() again.
    m_syncPending = false;
    const qreal previousTop = m_top;
    const bool builtBefore = m_builtOnce;
    // The distance is the one saved when the position was last set. Together with m_top it
    // describes the view before this change, which the tracker compares with the probe taken after
    // the new layout.
    const BottomFollowTracker::Probe before{m_top, m_probeDistance};
    bool countChanged = false;
    bool switched = false;
    const bool hadFocusedMessage = m_focusedMessage.has_value();
    // Rows come first, since everything below works with indexes into m_rows. The focused id is
    // checked right after: it is dropped when its message has left or another conversation opened,
    // and the end of this method then picks a successor.
    rebuildRows(countChanged, switched);
    if (switched)
        m_focusedMessage.reset();
    else if (m_focusedMessage && !indexOf(*m_focusedMessage))
        m_focusedMessage.reset();

    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        Row& row = m_rows[index];
        if (row.dirty && row.view)
            refreshRowInputs(index);
        else if (row.dirty)
            row.heightWidth = -1;  // a row far away without its view: measured again when refined
    }
    // The first row that changed and its top as painted: the rows above it did not change.
    std::optional<std::pair<std::size_t, qreal>> firstRefreshed;
    // The top has to be read here, before layOutVisible() measures new heights, because it stands
    // for where the row was painted. repaintChanges() takes the difference between it and the new
    // top to see how far the pixels moved.
    if (const auto first = firstRefreshedRow())
        firstRefreshed = std::pair{*first, rowTop(*first)};
    std::optional<QString> lastText;
    // viewOf() makes the last row's view if there is none, so the text of the last message is
    // known even before it is laid out.
    if (!m_rows.empty())
        lastText = viewOf(m_rows.size() - 1).fields().content;

    if (switched || !m_builtOnce) {
        // Another conversation (or the first): it opens at its end, following.
        m_driver.reset();
        m_driver.observe(lastText);
        m_follow.stickToBottom = true;
        m_anchor.reset();
        clearSelection();
    } else {
        // A message added or removed takes the view to the end, even if the user had scrolled up:
        // without an anchor topForPosition() returns maxTop().
        if (countChanged) {
            m_follow.stickToBottom = true;
            m_anchor.reset();
        }
        const bool lastTextChanged = lastText != m_lastText;
        // A true result drops the anchor and so puts the view at the end. Otherwise an anchor
        // already set stays and holds the text the user is reading while the reply below it grows.
        if (m_driver.observe(lastText)) {
            m_anchor.reset();
        } else if (lastTextChanged && !countChanged && !m_anchor && !m_rows.empty()) {
            // A streamed change the follower dropped: the view stays where it is.
            m_anchor = anchorAt(previousTop);
        }
    }
    m_lastText = lastText;
    m_builtOnce = true;

    // The order matters: heights first, then the position computed from them, then the tracker,
    // which is told that layout and not the user caused the difference. placeEmptyContent() and
    // updateAnimationTimer() read m_top and so come after it.
    layOutVisible();
    applyPosition();
    BottomFollowTracker::apply(m_follow, before, probe(), BottomFollowTracker::Cause::layout);
    placeEmptyContent();
    scheduleRefinement();
    updateAnimationTimer();
    repaintChanges(previousTop, firstRefreshed, switched || countChanged || !builtBefore);
    // The event is built only while assistive technology is in use, which spares this work at
    // every streamed change otherwise.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    // The focused message left (a failed reply replaced by Retry, a message deleted) or another
    // conversation opened: the focus goes to the message at its place, or the lowest in view of the
    // other conversation, and a screen reader hears where it is now.
    if (hadFocusedMessage && !m_focusedMessage && !m_rows.empty()) {
        // The remembered index is limited to the rows left: if the last of 5 messages (index 4)
        // had the focus and was removed, the focus goes to index 3. After a switch the old index
        // means nothing, and focusedRow(), with no focused message, gives the lowest row in view.
        const std::size_t index = switched ? std::size_t(focusedRow()) : std::min(m_focusedIndex, m_rows.size() - 1);
        focusMessage(index, true);
    }
}

// Brings m_rows in line with the view model's messages. Rows whose message object is still there
// are moved over with their view and height, and others start with an estimate. The two results
// tell sync() whether to jump to the end; both stay false at the first build, when there is
// nothing to compare with.
void ChatTranscriptView::rebuildRows(bool& countChanged, bool& conversationSwitched)
{
    const QList<ChatMessage*>& messages = m_viewModel->messages();
    const std::optional<QUuid> conversation = m_viewModel->currentConversationID();
    conversationSwitched = m_builtOnce && conversation != m_conversationID;
    m_conversationID = conversation;
    countChanged = m_builtOnce && std::size_t(messages.size()) != m_rows.size();
    watchConversation();

    // The same message objects in the same order need no rebuild. A change inside a message is not
    // noticed here: it comes in as a dirty flag, which sync() handles afterwards.
    bool same = std::size_t(messages.size()) == m_rows.size();
    for (std::size_t index = 0; same && index < m_rows.size(); ++index)
        same = m_rows[index].message == messages[qsizetype(index)];
    if (same)
        return;

    std::vector<Row> old = std::move(m_rows);
    std::vector<QUuid> shownBefore;
    shownBefore.reserve(old.size());
    for (const Row& row : old)
        shownBefore.push_back(row.id);
    QHash<ChatMessage*, std::size_t> oldIndex;
    for (std::size_t index = 0; index < old.size(); ++index) {
        // A row whose message object was destroyed holds null. It is not entered in the index, so
        // it cannot be matched and goes away with the old rows.
        if (old[index].message)
            oldIndex.insert(old[index].message.data(), index);
    }
    m_rows.clear();
    m_rows.reserve(std::size_t(messages.size()));
    const qreal width = columnWidth();
    for (ChatMessage* message : messages) {
        const auto found = oldIndex.find(message);
        if (found != oldIndex.end()) {
            // The old row is empty after the move, so its index entry is erased and it cannot be
            // moved a second time. Marking the row dirty makes sync() read the message again,
            // while the moved height keeps the layout steady until then.
            m_rows.push_back(std::move(old[*found]));
            oldIndex.erase(found);
            m_rows.back().dirty = true;
            continue;
        }
        Row row;
        row.message = message;
        row.id = message->id();
        // The first height is a guess from the size of the sealed content, without calling
        // content(): a size of 400 counts as 300 characters. The row is measured when it comes
        // into view or when refinement reaches it.
        row.height = ChatMessageView::estimatedHeight(message->sealedContent().size() * 3 / 4, width, m_textSize);
        m_rows.push_back(std::move(row));
    }
    // Lookups by id go through this table, so it has to be complete before the checks below call
    // indexOf(), and it must be filled again whenever the order of rows changes.
    m_indexByID.clear();
    m_indexByID.reserve(qsizetype(m_rows.size()));
    for (std::size_t index = 0; index < m_rows.size(); ++index)
        m_indexByID.insert(m_rows[index].id, index);
    m_topsValidUpTo = 0;
    // A place that shows another message than before (a reply replaced by a new one, rows moved up
    // after a removal) was painted with the other message: all of it is painted again, even when
    // the number of messages stayed the same.
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        Row& row = m_rows[index];
        if (index >= shownBefore.size() || shownBefore[index] != row.id) {
            row.shownAnew = true;
            row.refreshed = true;
        }
    }

    // A selection whose ends left the conversation goes.
    if ((m_selectionAnchor && !indexOf(m_selectionAnchor->message)) ||
        (m_selectionFocus && !indexOf(m_selectionFocus->message)))
        clearSelection();
    // If the anchored message left, the view holds on to whatever now stands at the same scroll
    // offset, so it does not jump to the end.
    if (m_anchor && !indexOf(m_anchor->message))
        m_anchor = anchorAt(m_top);
}

void ChatTranscriptView::watchConversation()
{
    // The controller's messages are those of its open conversation.
    Conversation* const current = m_viewModel->currentConversation();
    // Called at every rebuild, so an unchanged conversation with a live connection returns early.
    // With a null conversation there is nothing to connect to, and the former connection is cut.
    if (current == m_watched && (m_messageChanges || !current))
        return;
    disconnect(m_messageChanges);
    m_messageChanges = {};
    m_watched = current;
    if (!current)
        return;
    m_messageChanges = connect(current, &Conversation::messageChanged, this, [this](ChatMessage* message) {
        // Rows change only in sync(), so a signal may name a message that has no row yet or whose
        // id still belongs to a row with another object. Both the id and the object have to match
        // before the row is marked.
        if (const auto index = indexOf(message->id()); index && m_rows[*index].message == message) {
            m_rows[*index].dirty = true;
            scheduleSync();
        }
    });
}

// Copies everything a row's view shows from the view model into the view, making the view if
// needed, and clears the dirty flag. Setters that report a change cause the height to be measured
// again. Afterwards row.view is set in every case, which viewOf() relies on when it dereferences
// it.
void ChatTranscriptView::refreshRowInputs(std::size_t index)
{
    Row& row = m_rows[index];
    // A changed message shown before is painted again; a row without a view is not on screen (rows
    // far from the viewport give theirs up), and one that gets its view back paints as before.
    row.refreshed = row.refreshed || (row.dirty && row.view);
    row.dirty = false;
    // The message object can be destroyed before the next sync() removes its row. An existing view
    // is kept as it is; otherwise an empty one stands in, so callers still get a view.
    if (!row.message) {
        if (!row.view)
            row.view = std::make_unique<ChatMessageView>(ChatMessageView::Fields{}, m_textSize);
        return;
    }
    // A streaming reply's text comes from the controller, which holds it open for the turn.
    ChatMessageView::Fields fields = ChatMessageView::Fields::of(*row.message, m_viewModel->streamingText(row.id));
    bool changed = false;
    if (!row.view) {
        row.view = std::make_unique<ChatMessageView>(std::move(fields), m_textSize);
        row.view->setReduceMotion(m_reduceMotion);
        // A view made later than the last applyCompanionArt() or setReduceMotion() has missed
        // those calls, so it takes the current values when it is made.
        if (const CompanionArtStore* const store = m_artStore.data())
            row.view->setCompanionArt(store->art());
        changed = true;
    } else {
        changed = row.view->setFields(std::move(fields));
    }
    const bool last = index + 1 == m_rows.size();
    changed |= row.view->setOffersRetry(last && row.view->fields().status == MessageStatus::failed);
    changed |= row.view->setOffersContinue(true);
    changed |= row.view->setAttestation(m_viewModel->attestationEntry(row.id));
    const auto indicator = m_viewModel->replyIndicators().constFind(row.id);
    row.view->setIndicator(indicator == m_viewModel->replyIndicators().constEnd()
                               ? std::nullopt
                               : std::optional<ReplyIndicator>(*indicator));
    // Once the row shows something other than progress, its start time is forgotten. A later
    // progress display in the same row counts its seconds from zero again.
    if (row.view->bubble() != ChatMessageView::Bubble::progress)
        row.progressShownAt.reset();
    if (changed)
        row.heightWidth = -1;
}

ChatMessageView& ChatTranscriptView::viewOf(std::size_t index)
{
    // The returned reference holds only while the row keeps its view: releaseFarLayouts() may drop
    // it, and a rebuild moves rows. With five rows, a clean row is checked for "Retry" only at
    // indexes 3 and 4, which is enough because the offer depends on being last.
    Row& row = m_rows[index];
    if (!row.view || row.dirty)
        refreshRowInputs(index);
    else if (index + 1 == m_rows.size() || index + 2 == m_rows.size()) {
        // Only the last message offers "Retry"; the one before it may have just stopped being last.
        const bool offers = index + 1 == m_rows.size() && row.view->fields().status == MessageStatus::failed;
        if (row.view->setOffersRetry(offers))
            row.heightWidth = -1;
    }
    return *row.view;
}

ChatMessageView* ChatTranscriptView::messageView(int row)
{
    flushChanges();
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return nullptr;
    // The row is laid out before its view is handed out, so it is measured at the current width.
    // The pointer must not be stored, since the view is destroyed once its row is far from the
    // viewport.
    layOutRow(std::size_t(row));
    return m_rows[std::size_t(row)].view.get();
}

std::optional<std::size_t> ChatTranscriptView::indexOf(const QUuid& id) const
{
    const auto found = m_indexByID.constFind(id);
    if (found == m_indexByID.constEnd())
        return std::nullopt;
    return *found;
}

// --- Geometry -----------------------------------------------------------------------------------

qreal ChatTranscriptView::columnWidth() const
{
    // The width is never negative, even in a viewport narrower than its padding, and is cut to
    // whole pixels. With a limit of 600.5 and enough room the column is 600 wide, and in a
    // viewport of 701 it starts at 50.
    const qreal available = std::max<qreal>(0, viewport()->width() - 2 * padding);
    return std::floor(m_columnWidth ? std::min(available, *m_columnWidth) : available);
}

qreal ChatTranscriptView::columnLeft() const { return std::floor((viewport()->width() - columnWidth()) / 2); }

void ChatTranscriptView::layOutRow(std::size_t index)
{
    Row& row = m_rows[index];
    // viewOf() goes first because it may read a changed message and mark the height as outdated;
    // checking isExact() before that could return early with an old height.
    ChatMessageView& view = viewOf(index);
    const qreal width = columnWidth();
    if (isExact(row) && !row.dirty)
        return;
    const qreal height = view.heightForWidth(width);
    row.heightWidth = width;
    row.heightTextSize = m_textSize;
    row.hasLayouts = true;
    if (height != row.height) {
        // A new height moves only the rows below, so the row's own top stays valid. When row 3
        // grows, the tops of rows 0 to 3 are kept and those from 4 on are added up again at the
        // next updateTops().
        row.height = height;
        m_topsValidUpTo = std::min(m_topsValidUpTo, index + 1);
    }
}

void ChatTranscriptView::updateTops()
{
    // Tops are computed lazily, each from the one before it, starting at the first that is no
    // longer valid. Code that changes heights therefore only has to lower m_topsValidUpTo, and
    // several changes in a row cost one pass.
    m_tops.resize(m_rows.size());
    if (m_topsValidUpTo >= m_rows.size())
        return;
    for (std::size_t index = m_topsValidUpTo; index < m_rows.size(); ++index)
        m_tops[index] = index == 0 ? padding : m_tops[index - 1] + m_rows[index - 1].height + rowSpacing;
    m_topsValidUpTo = m_rows.size();
}

qreal ChatTranscriptView::rowTop(std::size_t index)
{
    updateTops();
    return m_tops[index];
}

std::size_t ChatTranscriptView::rowIndexAt(qreal y)
{
    updateTops();
    if (m_tops.empty())
        return 0;
    // Finds the last row whose top is not below y. With tops 10, 60 and 130, y = 59 gives row 0, y
    // = 60 gives row 1 and y = 500 gives row 2. A point in the space between rows belongs to the
    // row above it, and one above the first row to row 0. Without rows the result is also 0, so
    // callers check for that themselves.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return after == m_tops.begin() ? 0 : std::size_t(after - m_tops.begin() - 1);
}

qreal ChatTranscriptView::contentHeight()
{
    // With no messages the height comes from the empty content, so a tall one can still be
    // scrolled into view.
    if (m_rows.empty()) {
        const QWidget* const content = m_emptyContent.data();
        const qreal empty = content ? content->sizeHint().height() + rowSpacing : 0;
        return padding + empty + bottomAnchorHeight + padding;
    }
    const std::size_t last = m_rows.size() - 1;
    return rowTop(last) + m_rows[last].height + rowSpacing + bottomAnchorHeight + padding;
}

// Rounded up so that the last fraction of a pixel can be reached: content of 1000.4 in a viewport
// of 600 gives 401. Content shorter than the viewport gives 0.
qreal ChatTranscriptView::maxTop() { return std::max<qreal>(0, std::ceil(contentHeight() - viewport()->height())); }

qreal ChatTranscriptView::topForPosition()
{
    // Without an anchor the position is the end, whatever the heights are, and that is how the
    // view follows a growing reply.
    if (!m_anchor)
        return maxTop();
    const auto index = indexOf(m_anchor->message);
    if (!index)
        return std::clamp<qreal>(m_top, 0, maxTop());
    qreal top = rowTop(*index);
    Row& row = m_rows[*index];
    // A place inside the message counts only while the row is measured, as line tops of an
    // outdated layout would be wrong. A row top of 500, a line top of 40 and an offset of 6 give
    // 546. If the line cannot be found its block is used, and failing that the top of the row.
    if (m_anchor->block >= 0 && row.view && isExact(row)) {
        const std::optional<qreal> lineTop =
            m_anchor->character ? row.view->lineTop(m_anchor->block, *m_anchor->character, columnWidth()) : std::nullopt;
        if (lineTop)
            top += *lineTop;
        else if (const auto blockTop = row.view->blockTop(m_anchor->block, columnWidth()))
            top += *blockTop;
    }
    return std::clamp<qreal>(std::round(top + m_anchor->offset), 0, maxTop());
}

ChatTranscriptView::Anchor ChatTranscriptView::anchorAt(qreal top)
{
    if (m_rows.empty())
        return {};
    const std::size_t index = rowIndexAt(top);
    Row& row = m_rows[index];
    // The reverse of topForPosition(), taking the finest place available: a line, a block or the
    // row. A top of 546 in a row starting at 500 is 46 inside it; with a line at 40 the anchor
    // keeps offset 6. In the padding above the first row the offset is negative, and in the
    // spacing below a row it exceeds the height, so both are kept relative to the row with block
    // -1.
    const qreal local = top - rowTop(index);
    if (row.view && isExact(row) && local >= 0 && local < row.height) {
        if (const auto block = row.view->blockAt(local, columnWidth())) {
            if (const auto line = row.view->lineAt(block->first, local, columnWidth()))
                return Anchor{row.id, block->first, local - line->second, line->first};
            return Anchor{row.id, block->first, local - block->second, std::nullopt};
        }
    }
    return Anchor{row.id, -1, local, std::nullopt};
}

qreal ChatTranscriptView::scrollTop()
{
    flushChanges();
    return m_top;
}

qreal ChatTranscriptView::distanceFromBottom()
{
    flushChanges();
    return contentHeight() - viewport()->height() - m_top;
}

BottomFollowTracker::Probe ChatTranscriptView::probe()
{
    // Unlike distanceFromBottom(), this does not flush pending changes, as sync() itself calls it
    // halfway through its work.
    return {m_top, contentHeight() - viewport()->height() - m_top};
}

void ChatTranscriptView::layOutVisible()
{
    const qreal width = columnWidth();
    // A different column width can change every height, so all tops are added up again as rows are
    // measured for the new width.
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_topsValidUpTo = 0;
    }
    // Until its first resize event the widget does not have the size it will be shown at: laying
    // out now would be done again at the real width. The resize event lays out what is shown.
    if (m_rows.empty() || testAttribute(Qt::WA_PendingResizeEvent))
        return;
    const qreal visible = viewport()->height();
    // At the end the top depends on the heights above it, so rows are measured from the last one
    // upwards and no further than the viewport needs. The index is unsigned and is lowered inside
    // the condition, which ends the loop after row 0.
    if (!m_anchor) {
        // From the end upwards until the viewport is full.
        qreal filled = padding + bottomAnchorHeight;
        for (std::size_t index = m_rows.size(); index-- > 0;) {
            layOutRow(index);
            filled += m_rows[index].height + rowSpacing;
            if (filled >= visible)
                break;
        }
        return;
    }
    // The anchored row is measured first because topForPosition() uses the anchor's line only in a
    // measured row; otherwise the visible range below would start from a rougher place.
    if (const auto index = indexOf(m_anchor->message))
        layOutRow(*index);
    const qreal top = topForPosition();
    for (std::size_t index = rowIndexAt(top); index < m_rows.size() && rowTop(index) < top + visible; ++index)
        layOutRow(index);
    // Near the end the top may have to move up to keep the viewport full.
    const qreal settled = topForPosition();
    for (std::size_t index = rowIndexAt(settled); index < m_rows.size() && rowTop(index) < settled + visible; ++index)
        layOutRow(index);
}

void ChatTranscriptView::applyPosition()
{
    // m_top, the scroll bar and the saved distance are set together. sync() later reads the last
    // two values as the state before its change, so m_top must not be moved without the distance.
    m_top = topForPosition();
    setScrollBar(m_top);
    m_probeDistance = contentHeight() - viewport()->height() - m_top;
}

void ChatTranscriptView::setScrollBar(qreal top)
{
    // setRange() and setValue() can call scrollContentsBy() in turn. The flag marks those calls as
    // the view's own, so they are not handled as scrolling by the user, which would set an anchor
    // and tell the tracker so.
    m_settingScrollBar = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(maxTop()));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setValue(int(std::lround(top)));
    m_settingScrollBar = false;
}

void ChatTranscriptView::scrollToEnd()
{
    flushChanges();
    // A row on screen and where it is painted: the pixels move with it.
    std::optional<std::pair<std::size_t, qreal>> shown;
    if (!m_rows.empty()) {
        const std::size_t index = rowIndexAt(m_top);
        shown = std::pair{index, rowTop(index) - m_top};
    }
    // Dropping the anchor is what moves the view to the end: the layout then fills the viewport
    // from the last row up, and applyPosition() takes maxTop().
    m_anchor.reset();
    layOutVisible();
    applyPosition();
    if (!shown || std::any_of(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.refreshed; })) {
        viewport()->update();
        return;
    }
    // The shift is the row's new place on screen less its old one. A row painted at y = 20 that
    // now belongs at -30 gives -50, so the pixels move up by 50.
    scrollPainted(rowTop(shown->first) - m_top - shown->second);
}

void ChatTranscriptView::scrollPainted(qreal shift)
{
    // Only an opaque viewport keeps its pixels when scrolled; a see-through one is repainted whole,
    // as is one with the focus ring along its edges, which must not move with the messages.
    if (m_overPicture || showsFocusRing() || shift != std::round(shift) || std::abs(shift) >= viewport()->height())
        viewport()->update();
    else if (shift != 0)
        viewport()->scroll(0, int(shift));
}

std::optional<std::size_t> ChatTranscriptView::firstRefreshedRow() const
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.refreshed; });
    if (found == m_rows.end())
        return std::nullopt;
    return std::size_t(found - m_rows.begin());
}

void ChatTranscriptView::repaintChanges(qreal previousTop,
                                        const std::optional<std::pair<std::size_t, qreal>>& firstRefreshed, bool whole)
{
    // What each row that read its message again painted differently, from the top of the first
    // change down (in content coordinates). A row not laid out at this width counts as changed.
    const qreal width = columnWidth();
    std::optional<qreal> changedFrom;
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        Row& row = m_rows[index];
        if (!row.refreshed)
            continue;
        // The mark is cleared in each row, also when everything is repainted below, so that the
        // next sync() starts without leftovers from this one.
        row.refreshed = false;
        std::optional<qreal> from = 0;
        if (row.view && isExact(row) && !row.dirty)
            from = row.view->takeChangedTop(width);
        // A place that now shows another message has to be painted from its top, even if the row's
        // view itself reports a smaller change or none.
        if (std::exchange(row.shownAnew, false))
            from = 0;
        if (from)
            changedFrom = std::min(changedFrom.value_or(*from + rowTop(index)), *from + rowTop(index));
    }
    if (whole || m_overPicture || !firstRefreshed) {
        viewport()->update();
        return;
    }
    // The rows above the first change move as that row's top did on screen.
    const qreal shift = (rowTop(firstRefreshed->first) - m_top) - (firstRefreshed->second - previousTop);
    if (m_overPicture || showsFocusRing() || shift != std::round(shift) || std::abs(shift) >= viewport()->height()) {
        viewport()->update();
        return;
    }
    // When a reply being followed grows by 20, m_top rises by 20 while the changed row keeps its
    // top in the content. The shift is then -20: the painted rows move up, and only the part from
    // the first changed line down is painted again.
    scrollPainted(shift);
    if (changedFrom) {
        const int height = viewport()->height();
        const int y = std::max(0, int(std::floor(*changedFrom - m_top)));
        if (y < height)
            viewport()->update(QRect(0, y, viewport()->width(), height - y));
    }
}

void ChatTranscriptView::scrollByUser(qreal deltaY)
{
    flushChanges();
    // The target is limited here and again in userScrolledTo(), because measuring the rows that
    // come into view may change how far the content reaches.
    const qreal target = std::clamp<qreal>(m_top + deltaY, 0, maxTop());
    userScrolledTo(target, m_top);
}

void ChatTranscriptView::scrollContentsBy(int, int)
{
    if (m_settingScrollBar)
        return;
    // The bar already holds its new value while m_top still has the former one, and the difference
    // is the distance the user scrolled.
    userScrolledTo(verticalScrollBar()->value(), m_top);
}

void ChatTranscriptView::userScrolledTo(qreal newTop, qreal previousTop)
{
    const qreal delta = newTop - previousTop;
    const BottomFollowTracker::Probe before = probe();
    // Rows coming into view are laid out while what was shown stays fixed, so estimated heights
    // above are corrected without moving the text the user was reading.
    const Anchor held = m_anchor ? *m_anchor : anchorAt(previousTop);
    qreal heldTop = previousTop;
    qreal target = newTop;
    // Measuring a row can change the offset of the held text, then the target, and then which rows
    // are in view, so up to three passes are made. Scrolling from 1000 to 900 is a delta of -100.
    // If a row above the held text turns out 60 taller, the held top becomes 1060 and the target
    // 960, so the text still moves by 100 on screen.
    for (int pass = 0; pass < 3; ++pass) {
        m_anchor = held;
        heldTop = topForPosition();
        target = std::clamp<qreal>(heldTop + delta, 0, maxTop());
        bool changed = false;
        const qreal visible = viewport()->height();
        for (std::size_t index = rowIndexAt(target); index < m_rows.size() && rowTop(index) < target + visible; ++index) {
            if (!isExact(m_rows[index]) || m_rows[index].dirty) {
                layOutRow(index);
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    m_anchor = held;
    heldTop = topForPosition();
    target = std::clamp<qreal>(heldTop + delta, 0, maxTop());
    // A row that read its changed message again while coming into view: its old pixels cannot move.
    const bool changed = std::any_of(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.refreshed; });
    // Reaching the end removes the anchor, so from then on the view stays at the end when heights
    // change. Anywhere else the text at the new top becomes the anchor.
    m_anchor = target >= maxTop() ? std::nullopt : std::optional<Anchor>(anchorAt(target));
    m_top = target;
    setScrollBar(m_top);
    m_probeDistance = contentHeight() - viewport()->height() - m_top;
    BottomFollowTracker::apply(m_follow, before, probe(), BottomFollowTracker::Cause::userScroll);

    if (changed)
        viewport()->update();
    else
        scrollPainted(heldTop - m_top);
    // These steps depend on the new m_top and anchor. releaseFarLayouts() in particular asks
    // keepsView(), which has to see the new anchor and not the one held during the scroll.
    placeEmptyContent();
    releaseFarLayouts();
    updateAnimationTimer();
    scheduleRefinement();
}

void ChatTranscriptView::releaseFarLayouts()
{
    // Rows within two viewport heights above and below keep their layouts. With a viewport of 600
    // and m_top at 3000, that is the content from 1800 to 4800. Released rows keep their height,
    // so letting them go moves nothing.
    const qreal visible = viewport()->height();
    const qreal from = m_top - keptLayoutsReach * visible;
    const qreal to = m_top + (1 + keptLayoutsReach) * visible;
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        Row& row = m_rows[index];
        if (!row.hasLayouts || !row.view)
            continue;
        const qreal top = rowTop(index);
        if (top + row.height < from || top > to) {
            // Far from the viewport a row keeps its height alone: its view (the opened text, its
            // blocks and their caches) is made again when the row is needed. Rows the view still
            // refers to keep theirs, with the layouts dropped.
            if (keepsView(index))
                row.view->releaseLayouts();
            else
                row.view.reset();
            row.hasLayouts = false;
        }
    }
}

bool ChatTranscriptView::keepsView(std::size_t index) const
{
    const Row& row = m_rows[index];
    const auto refersTo = [&row](const std::optional<TextPoint>& point) { return point && point->message == row.id; };
    // Dropping the view of one of these rows would lose something: the last row's text is compared
    // at each sync(), an anchor needs its line tops, selection, hover and a pressed link point
    // into the view, and a sideways scroll offset exists only there. A dirty row has yet to read
    // its message.
    return index + 1 == m_rows.size() || row.dirty || refersTo(m_selectionAnchor) || refersTo(m_selectionFocus) ||
           (m_anchor && m_anchor->message == row.id) || (m_hovered && m_hovered->first == row.id) ||
           (m_pressedAction && m_pressedAction->first == row.id) || row.scrolledSideways;
}

bool ChatTranscriptView::hasEstimatedHeights() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [this](const Row& row) { return !isExact(row); });
}

void ChatTranscriptView::scheduleRefinement()
{
    // Refined heights belong to the width shown; the resize event starts the refinement.
    if (testAttribute(Qt::WA_PendingResizeEvent))
        return;
    // Refinement runs only while some height is still a guess, and a running timer is left alone.
    if (hasEstimatedHeights() && !m_refineTimer.isActive())
        m_refineTimer.start();
}

void ChatTranscriptView::refineSlice()
{
    // Pending changes are taken in first, so that no time goes into measuring rows that are about
    // to be replaced.
    if (m_syncPending)
        sync();
    QElapsedTimer spent;
    spent.start();
    const std::size_t count = m_rows.size();
    if (count == 0)
        return;
    // Outwards from the rows on screen: those the user reaches first are exact first.
    const std::size_t centre = std::min(rowIndexAt(m_top), count - 1);
    bool more = false;
    // Even steps go down from the centre and odd ones up, and steps outside the list are skipped.
    // With 5 rows and centre 2 the order is 2, 1, 3, 0, 4.
    for (std::size_t step = 0; step < 2 * count; ++step) {
        const std::size_t distance = step / 2;
        const bool below = step % 2 == 0;
        if (below ? centre + distance >= count : distance + 1 > centre)
            continue;
        const std::size_t index = below ? centre + distance : centre - distance - 1;
        if (isExact(m_rows[index]))
            continue;
        // The time is checked before each measurement, so a slice overruns its limit by one row at
        // most. Rows already measured are passed over above without counting as work left.
        if (spent.elapsed() >= idleSlice.count()) {
            more = true;
            break;
        }
        layOutRow(index);
    }
    // Corrected heights above the viewport change the tops of the rows shown. Deriving m_top again
    // from the anchor or the end keeps the text on screen in place.
    applyPosition();
    releaseFarLayouts();
    // Starting the timer again, and not looping on, returns to the event loop between slices, so
    // input and painting are handled while a long conversation is measured.
    if (more)
        m_refineTimer.start();
}

void ChatTranscriptView::refineAll()
{
    flushChanges();
    // Measures every row in one go without a time limit, so its cost grows with the conversation;
    // refineSlice() spreads the same work out.
    for (std::size_t index = 0; index < m_rows.size(); ++index)
        layOutRow(index);
    applyPosition();
    releaseFarLayouts();
}

QRect ChatTranscriptView::messageRect(int row)
{
    flushChanges();
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return {};
    // The row is measured before its top and height are read. The result is in viewport
    // coordinates and may lie outside the viewport, which callers test by intersecting the two.
    layOutRow(std::size_t(row));
    const qreal top = rowTop(std::size_t(row)) - m_top;
    return QRectF(columnLeft(), top, columnWidth(), m_rows[std::size_t(row)].height).toAlignedRect();
}

int ChatTranscriptView::focusedRow()
{
    flushChanges();
    if (m_rows.empty())
        return -1;
    // Without a focused message the row at the bottom pixel of the viewport stands in for it. The
    // result is -1 only when there are no messages.
    if (m_focusedMessage) {
        if (const auto index = indexOf(*m_focusedMessage))
            return int(*index);
    }
    return int(rowIndexAt(m_top + std::max(0, viewport()->height() - 1)));
}

void ChatTranscriptView::setFocusedRow(int row)
{
    flushChanges();
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return;
    // The focus is set before scrolling, so the ring is already known when showRow() repaints:
    // with a ring shown, the viewport is painted whole and not moved.
    focusMessage(std::size_t(row));
    showRow(std::size_t(row));
}

void ChatTranscriptView::focusMessage(std::size_t index, bool always)
{
    const QUuid id = m_rows[index].id;
    const bool changed = m_focusedMessage != id;
    m_focusedMessage = id;
    // The index is kept beside the id so that sync() still knows the place when the message itself
    // is gone. The caller has to pass an index within m_rows. With `always`, the screen reader is
    // told even if the message already had the focus.
    m_focusedIndex = index;
    if (changed && showsFocusRing())
        viewport()->update();
    if ((changed || always) && hasFocus())
        notifyFocusedMessage();
}

void ChatTranscriptView::notifyFocusedMessage()
{
    if (!m_focusedMessage)
        return;
    const auto index = indexOf(*m_focusedMessage);
    if (!index)
        return;
    // The list's item takes the focus: the bridge to the screen reader moves its focus to the item
    // and reports the item focused, which is what makes it speak the item's name.
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(int(*index));
    QAccessible::updateAccessibility(&event);
    Q_EMIT focusedMessageSaid(int(*index));
}

void ChatTranscriptView::showRow(std::size_t index)
{
    // Scrolling lays out the rows coming into view, which may correct the heights of rows above
    // the target: the target is measured again until it stands where it should.
    for (int pass = 0; pass < 3; ++pass) {
        const QRect rect = messageRect(int(index));
        const int visible = viewport()->height();
        const int margin = int(padding);
        qreal delta = 0;
        // A message taller than the viewport is aligned by its top, so that reading starts at its
        // beginning. One that is only cut off at the bottom moves up just far enough.
        // QRect::bottom() is the last pixel inside, hence the added 1.
        if (rect.top() - margin < 0 || rect.height() + 2 * margin > visible)
            delta = rect.top() - margin;
        else if (rect.bottom() + 1 + margin > visible)
            delta = rect.bottom() + 1 + margin - visible;
        const qreal before = m_top;
        if (delta != 0)
            scrollByUser(delta);
        // No movement means that the row stands where it should, or that the content ends and the
        // scroll was limited; further passes would change nothing.
        if (m_top == before)
            break;
    }
}

int ChatTranscriptView::rowAt(const QPoint& viewportPoint)
{
    const auto found = hit(viewportPoint);
    return found ? int(found->first) : -1;
}

std::optional<std::pair<std::size_t, QPointF>> ChatTranscriptView::hit(const QPoint& viewportPoint)
{
    flushChanges();
    if (m_rows.empty())
        return std::nullopt;
    const qreal y = m_top + viewportPoint.y();
    const std::size_t index = rowIndexAt(y);
    // Callers dereference the row's view straight after a hit, so the row is laid out here, which
    // makes the view if it was dropped. The point returned is relative to the row; one in the
    // spacing between messages hits nothing.
    layOutRow(index);
    const QPointF local(viewportPoint.x() - columnLeft(), y - rowTop(index));
    if (local.y() < 0 || local.y() >= m_rows[index].height)
        return std::nullopt;
    return std::pair{index, local};
}

void ChatTranscriptView::placeEmptyContent()
{
    QWidget* const content = m_emptyContent.data();
    if (!content)
        return;
    content->setVisible(m_rows.empty());
    if (m_rows.empty()) {
        const int height = content->sizeHint().height();
        // The widget is moved by m_top like a row would be, so it scrolls with the content
        // although it is a real child widget.
        content->setGeometry(int(columnLeft()), int(padding - m_top), int(columnWidth()), height);
    }
}

// --- Painting -----------------------------------------------------------------------------------

void ChatTranscriptView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // Over the window colour the transcript is opaque and paints that colour under its messages.
    if (!m_overPicture)
        painter.fillRect(event->rect(), DesignTokens::windowColor(palette()));
    if (m_rows.empty()) {
        paintFocusRing(painter);
        return;
    }
    const qreal visible = viewport()->height();
    const qreal width = columnWidth();
    const qreal left = columnLeft();
    // The times are read once, so all rows in one paint show the same moment.
    const QDateTime now = m_clock->now();
    const Clock::Instant monotonic = m_clock->monotonicNow();
    const auto selected = selectedRows();
    const auto range = selection();
    const QRectF exposedArea = event->rect();

    for (std::size_t index = rowIndexAt(m_top); index < m_rows.size(); ++index) {
        const qreal top = rowTop(index) - m_top;
        if (top >= visible)
            break;
        Row& row = m_rows[index];
        layOutRow(index);
        // Rows outside the exposed part are skipped, which is what makes the narrow updates of
        // repaintChanges() and the animation timer cheap.
        if (top + row.height <= exposedArea.top() || top >= exposedArea.bottom())
            continue;
        ChatMessageView& view = *row.view;
        ChatMessageView::PaintState state;
        state.now = now;
        if (view.bubble() == ChatMessageView::Bubble::progress) {
            // The seconds are counted on the monotonic clock from the first time the row is
            // painted as progress, so a change of the system time does not disturb them.
            if (!row.progressShownAt)
                row.progressShownAt = monotonic;
            state.progressOnScreenSeconds =
                std::chrono::duration<double>(monotonic - *row.progressShownAt).count();
        }
        if (m_hovered && m_hovered->first == row.id)
            state.hovered = m_hovered->second;
        // With a selection from row 2 to row 4, row 2 is marked from the start point to its end,
        // row 3 completely, and row 4 from its beginning to the end point.
        if (selected && index >= selected->first && index <= selected->second) {
            state.selectionFrom = index == selected->first ? range->first.at : AnswerTextPoint{};
            state.selectionTo = index == selected->second ? range->second.at : view.endPoint();
        }
        painter.save();
        // The view paints from its own origin, so the painter is moved to the row and the exposed
        // area is moved the opposite way to match.
        painter.translate(left, top);
        view.paint(painter, width, palette(), exposedArea.translated(-left, -top), state);
        painter.restore();
    }
    paintFocusRing(painter);
    // Painting may have laid out rows again, so layouts far from the viewport are let go once all
    // rows are painted.
    releaseFarLayouts();
}

void ChatTranscriptView::paintFocusRing(QPainter& painter)
{
    if (!showsFocusRing())
        return;
    // Around the focused message's bubble (its whole row when it shows no bubble), in the viewport's
    // coordinates; rows out of view are not laid out for it.
    if (m_focusedMessage) {
        if (const auto index = indexOf(*m_focusedMessage)) {
            const qreal top = rowTop(*index) - m_top;
            const Row& row = m_rows[*index];
            if (row.view && top < viewport()->height() && top + row.height > 0) {
                QRectF ring = row.view->itemRect(ChatMessageView::Item::bubble, columnWidth());
                if (ring.isEmpty())
                    ring = QRectF(0, 0, columnWidth(), row.height);
                ring.translate(columnLeft(), top);
                const qreal outset = focusRingWidth + 1;
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(palette().color(QPalette::Highlight), focusRingWidth));
                painter.drawRoundedRect(ring.adjusted(-outset, -outset, outset, outset), 6, 6);
                painter.restore();
            }
        }
    }
    // Inside the viewport's edges, in the accent colour the other controls' focus frames use.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Highlight), focusRingWidth));
    // A pen is centred on its line, so half of its width would fall outside the viewport and be
    // clipped. A width of 2, for example, needs an inset of 1.
    const qreal inset = focusRingWidth / 2.0;
    painter.drawRect(QRectF(viewport()->rect()).adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

void ChatTranscriptView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        m_focusFromKeyboard = true;
        break;
    case Qt::MouseFocusReason:
        m_focusFromKeyboard = false;
        break;
    default:
        // The window coming back or a menu closing: the focus is where it was, shown as it was.
        break;
    }
    // The message that had the focus keeps it while it is in view; otherwise the lowest one in view
    // takes it. The screen reader hears it after the list itself, whose focus the widget reports once
    // this handler returns.
    if (!m_rows.empty()) {
        const int kept = m_focusedMessage ? focusedRow() : -1;
        const bool inView = kept >= 0 && messageRect(kept).intersects(viewport()->rect());
        // The focused message is cleared first because focusedRow() would otherwise return it, and
        // not the lowest row in view, which is wanted when the old one is out of sight.
        m_focusedMessage.reset();
        m_focusedIndex = std::size_t(inView ? kept : focusedRow());
        m_focusedMessage = m_rows[m_focusedIndex].id;
        // A flag allows one queued announcement at a time, however often focus comes in before the
        // event loop runs. When the call arrives the focus is checked again, as it may have moved
        // on by then.
        if (!std::exchange(m_focusSayingPending, true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_focusSayingPending = false;
                    if (hasFocus())
                        notifyFocusedMessage();
                },
                Qt::QueuedConnection);
        }
    }
    viewport()->update();
}

void ChatTranscriptView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Switching windows or opening a menu takes the focus only for a while, and it comes back with
    // a reason that focusInEvent() ignores. The keyboard flag is kept for these, so the ring is
    // there again afterwards.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusFromKeyboard = false;
    viewport()->update();
}

void ChatTranscriptView::updateAnimationTimer()
{
    bool animating = false;
    if (!m_rows.empty()) {
        const qreal visible = viewport()->height();
        // Only progress rows in view keep the timer alive, so a waiting reply that is scrolled out
        // of sight causes no repaints. This method therefore has to run whenever the position or
        // the rows change.
        for (std::size_t index = rowIndexAt(m_top); index < m_rows.size() && rowTop(index) < m_top + visible; ++index) {
            const Row& row = m_rows[index];
            if (row.view && row.view->bubble() == ChatMessageView::Bubble::progress) {
                animating = true;
                break;
            }
        }
    }
    if (!animating) {
        m_animationTimer.reset();
        return;
    }
    if (m_animationTimer)
        return;
    m_animationTimer = m_clock->startTimer(
        TypingIndicatorView::frameInterval,
        [this] {
            const qreal visible = viewport()->height();
            const QDateTime now = m_clock->now();
            bool any = false;
            for (std::size_t index = rowIndexAt(m_top); index < m_rows.size() && rowTop(index) < m_top + visible;
                 ++index) {
                Row& row = m_rows[index];
                if (!row.view || row.view->bubble() != ChatMessageView::Bubble::progress)
                    continue;
                any = true;
                const QRectF rect = row.view->progressRect(columnWidth(), now);
                // The row's texts may have grown since the last frame: repaint its whole width.
                viewport()->update(QRectF(columnLeft(), rowTop(index) - m_top + rect.top(), columnWidth(), rect.height())
                                       .toAlignedRect());
            }
            // updateAnimationTimer() may destroy the timer whose callback is running here, so the
            // call is put off to the next turn of the event loop.
            if (!any)
                QTimer::singleShot(0, this, [this] { updateAnimationTimer(); });
        },
        true);
}

void ChatTranscriptView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Pending changes are applied first, so the layout below is made once for the current
    // messages. The position then follows from the anchor or the end, which keeps the same text in
    // view at the new width.
    flushChanges();
    layOutVisible();
    applyPosition();
    placeEmptyContent();
    scheduleRefinement();
    updateAnimationTimer();
    viewport()->update();
}

void ChatTranscriptView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        viewport()->update();
}

bool ChatTranscriptView::viewportEvent(QEvent* event)
{
    // No move event follows once the pointer has left, so the hovered link has to be cleared here
    // or it would stay highlighted.
    if (event->type() == QEvent::Leave && m_hovered) {
        m_hovered.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- Selection ----------------------------------------------------------------------------------

ChatTranscriptView::TextPoint ChatTranscriptView::textPointAt(const QPoint& viewportPoint)
{
    flushChanges();
    if (m_rows.empty())
        return {};
    const qreal y = std::max<qreal>(0, m_top + viewportPoint.y());
    const std::size_t index = rowIndexAt(y);
    layOutRow(index);
    ChatMessageView& view = *m_rows[index].view;
    const QPointF local(viewportPoint.x() - columnLeft(), y - rowTop(index));
    // Points outside a message are taken to its nearest end: above the first message the selection
    // starts at its beginning, and in the spacing below a message it reaches to that message's
    // end. A drag therefore has a text point at every position.
    if (local.y() < 0)
        return {m_rows[index].id, {}};
    if (local.y() >= m_rows[index].height)
        return {m_rows[index].id, view.endPoint()};
    return {m_rows[index].id, view.pointAt(local, columnWidth())};
}

std::optional<std::pair<ChatTranscriptView::TextPoint, ChatTranscriptView::TextPoint>>
ChatTranscriptView::selection() const
{
    if (!m_selectionAnchor || !m_selectionFocus)
        return std::nullopt;
    const auto a = indexOf(m_selectionAnchor->message);
    const auto b = indexOf(m_selectionFocus->message);
    if (!a || !b)
        return std::nullopt;
    // A drag upwards leaves the anchor after the focus, so the two are put in reading order: from
    // row 5 to row 2 the range runs from 2 to 5. Equal ends select nothing and give no range.
    const bool ordered = *a < *b || (*a == *b && m_selectionAnchor->at <= m_selectionFocus->at);
    const TextPoint from = ordered ? *m_selectionAnchor : *m_selectionFocus;
    const TextPoint to = ordered ? *m_selectionFocus : *m_selectionAnchor;
    if (from == to)
        return std::nullopt;
    return std::pair{from, to};
}

std::optional<std::pair<std::size_t, std::size_t>> ChatTranscriptView::selectedRows() const
{
    const auto range = selection();
    if (!range)
        return std::nullopt;
    // A range exists only if selection() found both messages, so both lookups have a value here.
    return std::pair{*indexOf(range->first.message), *indexOf(range->second.message)};
}

void ChatTranscriptView::setSelection(const TextPoint& anchor, const TextPoint& focus)
{
    // The ends are stored as given, anchor first, even if the focus comes before it in the text;
    // selection() does the ordering.
    m_selectionAnchor = anchor;
    m_selectionFocus = focus;
    // The keyboard focus is where the selection ends, as a text cursor would be.
    if (const auto index = indexOf(focus.message))
        focusMessage(*index);
    viewport()->update();
}

void ChatTranscriptView::clearSelection()
{
    if (!m_selectionAnchor && !m_selectionFocus)
        return;
    m_selectionAnchor.reset();
    m_selectionFocus.reset();
    viewport()->update();
}

void ChatTranscriptView::selectAll()
{
    flushChanges();
    if (m_rows.empty())
        return;
    setSelection({m_rows.front().id, {}}, {m_rows.back().id, viewOf(m_rows.size() - 1).endPoint()});
}

QString ChatTranscriptView::selectedText()
{
    flushChanges();
    const auto range = selection();
    if (!range)
        return {};
    const std::size_t first = *indexOf(range->first.message);
    const std::size_t last = *indexOf(range->second.message);
    QStringList parts;
    // Rows far away may have no view, and viewOf() makes it again, so the copied text does not
    // depend on what is on screen. Messages that give no text in the range are left out, so they
    // add no blank lines between the others.
    for (std::size_t index = first; index <= last; ++index) {
        ChatMessageView& view = viewOf(index);
        const AnswerTextPoint from = index == first ? range->first.at : AnswerTextPoint{};
        const AnswerTextPoint to = index == last ? range->second.at : view.endPoint();
        const QString text = view.plainText(from, to);
        if (!text.isEmpty())
            parts.append(text);
    }
    return parts.join(u"\n\n"_s);
}

void ChatTranscriptView::copySelection()
{
    const QString text = selectedText();
    // Without selected text the clipboard keeps what it held.
    if (!text.isEmpty())
        Clipboard::copyToClipboard(text, copyClearDelay, *m_clock);
}

// --- Painted links, context menu ---------------------------------------------------------------

std::optional<ChatMessageView::Action> ChatTranscriptView::actionAt(const QPoint& viewportPoint)
{
    const auto found = hit(viewportPoint);
    if (!found)
        return std::nullopt;
    return m_rows[found->first].view->actionAt(found->second, columnWidth());
}

void ChatTranscriptView::trigger(int row, ChatMessageView::Action action)
{
    flushChanges();
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return;
    ChatMessage* message = m_rows[std::size_t(row)].message;
    switch (action) {
    case ChatMessageView::Action::keepGoing:
        if (message)
            m_viewModel->continueReply(message);
        break;
    case ChatMessageView::Action::retry:
        // A retry concerns the last turn, so the row is checked at the moment of the click: a
        // message may have been added since the link or menu entry was shown.
        if (std::size_t(row) + 1 == m_rows.size())
            m_viewModel->retryLastTurn();
        break;
    case ChatMessageView::Action::viewHardwareCheck:
        showAttestation(std::size_t(row));
        break;
    }
}

void ChatTranscriptView::showAttestation(std::size_t index)
{
    ChatMessageView& view = viewOf(index);
    if (!view.attestation())
        return;
    // Only one popover is open at a time; the former one goes before the new one is made.
    delete m_popover;
    auto* popover = new AttestationPopoverView(*view.attestation(), *m_clock, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // Over the button, its arrow edge at the bottom.
    const QRectF button = view.actionRect(ChatMessageView::Action::viewHardwareCheck, columnWidth())
                              .translated(columnLeft(), rowTop(index) - m_top);
    popover->showAbove(viewport(), button.toAlignedRect());
    m_popover = popover;
}

void ChatTranscriptView::copyMessage(const QUuid& id)
{
    const auto index = indexOf(id);
    // The message is looked up by id because the menu that calls this can stay open while messages
    // change. If it has left in the meantime, nothing is copied.
    if (!index || !m_rows[*index].message)
        return;
    // Opened again at the moment of the click: the Markdown source as stored.
    Clipboard::copyToClipboard(m_rows[*index].message->content(), copyClearDelay, *m_clock);
}

std::unique_ptr<QMenu> ChatTranscriptView::contextMenuAt(const QPoint& viewportPoint)
{
    const auto found = hit(viewportPoint);
    if (!found)
        return nullptr;
    ChatMessageView& view = *m_rows[found->first].view;
    const qreal width = columnWidth();
    // Code is tested before the bubble, so a click on a code block inside a message offers the
    // code. Its text is captured when the menu is made, so a reply still growing does not change
    // what gets copied.
    if (const std::optional<QString> code = view.copyableCodeAt(found->second, width)) {
        auto menu = std::make_unique<QMenu>(this);
        menu->addAction(u"Copy Code"_s, this, [this, text = *code] {
            Clipboard::copyToClipboard(text, copyClearDelay, *m_clock);
        });
        return menu;
    }
    if (view.bubbleContains(found->second, width)) {
        auto menu = std::make_unique<QMenu>(this);
        menu->addAction(u"Copy Message"_s, this, [this, id = m_rows[found->first].id] { copyMessage(id); });
        return menu;
    }
    return nullptr;
}

int ChatTranscriptView::keyboardMenuRow() { return focusedRow(); }

std::unique_ptr<QMenu> ChatTranscriptView::messageMenu(int row)
{
    flushChanges();
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return nullptr;
    ChatMessageView& view = viewOf(std::size_t(row));
    const QUuid id = m_rows[std::size_t(row)].id;
    auto menu = std::make_unique<QMenu>(this);
    if (m_rows[std::size_t(row)].message && view.hasText())
        menu->addAction(u"Copy Message"_s, this, [this, id] { copyMessage(id); });
    // The painted links the message offers, by their painted texts.
    const std::pair<ChatMessageView::Action, QString> links[] = {
        {ChatMessageView::Action::keepGoing, u"Keep going"_s},
        {ChatMessageView::Action::retry, u"Retry"_s},
        {ChatMessageView::Action::viewHardwareCheck, u"View hardware check"_s},
    };
    const qreal width = columnWidth();
    for (const auto& [action, text] : links) {
        // An empty rectangle means the message does not paint this link now, so the menu offers
        // the same choices a pointer would find. The id is captured and not the row, since rows
        // can shift while the menu is open.
        if (view.actionRect(action, width).isEmpty())
            continue;
        menu->addAction(text, this, [this, id, action = action] {
            if (const auto index = indexOf(id))
                trigger(int(*index), action);
        });
    }
    if (menu->isEmpty())
        return nullptr;
    return menu;
}

void ChatTranscriptView::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint globalAt = event->globalPos();
    std::unique_ptr<QMenu> made;
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard (the Menu key, Shift+F10) the menu is the message's own, at its bubble.
        const int row = keyboardMenuRow();
        made = messageMenu(row);
        if (made) {
            KeyboardMenu::startOnFirstItem(*made);
            const QRect rect = messageRect(row);
            const QRectF bubble = viewOf(std::size_t(row)).itemRect(ChatMessageView::Item::bubble, rect.width());
            const QPoint corner = rect.topLeft() + (bubble.isEmpty() ? QPoint() : bubble.bottomLeft().toPoint());
            const QRect inside = viewport()->rect();
            // The bubble's lower corner can lie outside the viewport when the message is long or
            // partly scrolled away; limiting it to the viewport opens the menu over the
            // transcript.
            globalAt = viewport()->mapToGlobal(QPoint(std::clamp(corner.x(), inside.left(), inside.right()),
                                                      std::clamp(corner.y(), inside.top(), inside.bottom())));
        }
    } else {
        made = contextMenuAt(viewport()->mapFrom(this, event->pos()));
    }
    if (!made)
        return;
    event->accept();
    // The menu is the view's child: when the view is destroyed while the menu's own event loop runs
    // (a lock, a switch of window content), the menu goes with it, so it is only watched here.
    const QPointer<QMenu> menu = made.release();
    menu->exec(globalAt);
    // After exec() the view itself may no longer exist, so only the local pointer is used from
    // here on. It is null if the menu went with the view, and deleting null does nothing.
    delete menu.data();
}

// --- Mouse and keys -----------------------------------------------------------------------------

void ChatTranscriptView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A click on the already focused transcript: the focus is the pointer's now, shown without a ring.
    if (std::exchange(m_focusFromKeyboard, false))
        viewport()->update();
    const QPoint at = event->position().toPoint();
    // The press is only recorded here. Whether it becomes a selection, a link or a plain click is
    // decided by the movement and the release that follow.
    m_pressAt = at;
    m_dragging = false;
    m_pressedAction.reset();
    if (const auto found = hit(at)) {
        focusMessage(found->first);
        // The link is remembered with its message's id, so the release can tell whether it is
        // still over the same link after rows have changed.
        if (const auto action = m_rows[found->first].view->actionAt(found->second, columnWidth()))
            m_pressedAction = std::pair{m_rows[found->first].id, *action};
    }
}

void ChatTranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_pressAt && !m_pressedAction) {
        // A selection starts only after the platform's drag distance, so a slightly shaky click is
        // still a click. Its anchor is then taken from the point of the press and not from where
        // the threshold was passed, so the first characters are not lost.
        if (!m_dragging && (at - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            m_selectionAnchor = textPointAt(*m_pressAt);
        }
        if (m_dragging) {
            m_selectionFocus = textPointAt(at);
            viewport()->update();
        }
        return;
    }
    // Hover: the pointing hand over links, the text cursor over text.
    std::optional<std::pair<QUuid, ChatMessageView::Action>> hovered;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (const auto found = hit(at)) {
        ChatMessageView& view = *m_rows[found->first].view;
        if (const auto action = view.actionAt(found->second, columnWidth())) {
            hovered = std::pair{m_rows[found->first].id, *action};
            shape = Qt::PointingHandCursor;
        } else if (view.linkAt(found->second, columnWidth())) {
            shape = Qt::PointingHandCursor;
        } else if (view.textContains(found->second, columnWidth())) {
            shape = Qt::IBeamCursor;
        }
    }
    viewport()->setCursor(shape);
    // Moves come in large numbers, and a repaint is needed only when the link under the pointer is
    // another one.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        viewport()->update();
    }
}

void ChatTranscriptView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // The press state is copied and cleared before anything is done with it, because trigger() can
    // change the messages or open a popover, and a later event must not find the old press.
    const bool dragged = m_dragging;
    const auto pressed = m_pressedAction;
    m_pressAt.reset();
    m_dragging = false;
    m_pressedAction.reset();
    if (dragged) {
        if (m_selectionFocus) {
            if (const auto index = indexOf(m_selectionFocus->message))
                focusMessage(*index);
        }
        return;
    }
    if (pressed) {
        const auto found = hit(at);
        // The link fires only if the release is over the same action of the same message; moving
        // off it before letting go cancels the click.
        if (found && m_rows[found->first].id == pressed->first &&
            m_rows[found->first].view->actionAt(found->second, columnWidth()) == pressed->second)
            trigger(int(found->first), pressed->second);
        return;
    }
    if (const auto found = hit(at)) {
        if (const std::optional<QUrl> link = m_rows[found->first].view->linkAt(found->second, columnWidth())) {
            Q_EMIT linkActivated(*link);
            // The link goes to the system's handler only when nothing is connected to the signal.
            // A connected receiver takes over opening it completely.
            if (!isSignalConnected(QMetaMethod::fromSignal(&ChatTranscriptView::linkActivated)))
                QDesktopServices::openUrl(*link);
            return;
        }
    }
    // A plain click that hit no link ends the selection; a finished drag returned earlier and
    // keeps it.
    clearSelection();
}

void ChatTranscriptView::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (delta.x() != 0 && std::abs(delta.x()) > std::abs(delta.y())) {
        if (const auto found = hit(event->position().toPoint())) {
            // Exact pixels are used when the device reports them. Otherwise a wheel step of 120
            // counts as one lineStep, so 60 moves half of that.
            const qreal pixels = event->pixelDelta().x() != 0 ? event->pixelDelta().x() : delta.x() / 120.0 * lineStep;
            // A message that does not scroll at this point returns false, and the event goes on to
            // the scroll area as usual. When it did scroll, the row is marked so that
            // releaseFarLayouts() keeps its view and with it the offset.
            if (m_rows[found->first].view->scrollSideways(found->second, columnWidth(), -pixels)) {
                m_rows[found->first].scrolledSideways = true;
                viewport()->update();
                event->accept();
                return;
            }
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ChatTranscriptView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copySelection();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // Arrow keys on the keypad carry the keypad modifier, so that one is ignored; with Shift, Ctrl
    // or Alt the arrows go to the base class.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!plain)
            break;
        if (const int row = focusedRow(); row >= 0) {
            const int next = std::clamp(row + (event->key() == Qt::Key_Up ? -1 : 1), 0, messageCount() - 1);
            setFocusedRow(next);
            // At either end the message is said again, so the key is never met with silence.
            if (next == row)
                notifyFocusedMessage();
        }
        return;
    case Qt::Key_Home:
        // Rows coming into view correct the estimated heights above what was shown, which moves
        // the top of the text: the scroll is repeated until the top is shown.
        for (int pass = 0; pass < 4 && scrollTop() > 0; ++pass)
            scrollByUser(-scrollTop());
        if (!m_rows.empty())
            focusMessage(0);
        return;
    case Qt::Key_End:
        // When the scroll reaches maxTop(), userScrolledTo() drops the anchor, so End also makes
        // the view stay at the end while a reply grows.
        scrollByUser(maxTop() - scrollTop());
        if (!m_rows.empty())
            focusMessage(m_rows.size() - 1);
        return;
    case Qt::Key_Space:
        // A page is nine tenths of the viewport: at a height of 600 it moves by 540, and 60 pixels
        // of the former text stay in view for orientation. Shift turns the direction round.
        scrollByUser((event->modifiers() & Qt::ShiftModifier ? -1 : 1) * viewport()->height() * 0.9);
        return;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
