/*
 * Hosts one AnswerBlocksView as a widget and turns Qt events into calls on it. The view does the
 * layout, painting and hit tests, while the widget holds the selection as an anchor and a focus
 * and the state of the mouse press. Press, move and release form one sequence: a press sets the
 * points, a move past the drag distance extends the focus, and a release without a drag follows a
 * link and clears the selection. Content and size changes meet in contentChanged, which checks the
 * selection and asks for a new layout and paint.
 */
#include "ui/answers/AnswerBlocksWidget.h"

#include "support/Clock.h"
#include "system/Clipboard.h"
#include "ui/answers/AnswersAccessible.h"
#include "ui/answers/SelectableMessageText.h"
#include "ui/style/KeyboardMenu.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <chrono>
#include <cmath>

AnswerBlocksWidget::AnswerBlocksWidget(QWidget* parent) : AnswerBlocksWidget(Clock::system(), parent) {}

// The clock is kept by reference and used when code is copied, so it must outlive the widget.
AnswerBlocksWidget::AnswerBlocksWidget(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    AnswersAccessible::install();
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a link.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts read this flag from the size policy, so it is needed besides the hasHeightForWidth
    // override.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AnswerBlocksWidget::~AnswerBlocksWidget() = default;

void AnswerBlocksWidget::setContent(const QString& content)
{
    if (m_view.setContent(content))
        contentChanged();
}

void AnswerBlocksWidget::setPointSizes(qreal pointSize, qreal codePointSize)
{
    if (m_view.setPointSizes(pointSize, codePointSize))
        contentChanged();
}

void AnswerBlocksWidget::contentChanged()
{
    // Blocks are identified by position; a selection in blocks that are gone is dropped.
    const AnswerTextPoint end = m_view.endPoint();
    // Points compare by block, then by offset, and the later of the two is tested because the
    // selection may run backwards. With a new end of {1, 40}, a selection reaching {2, 10} is
    // dropped and one ending at {1, 12} stays.
    if (std::max(m_anchor, m_focus) > end)
        m_anchor = m_focus = {};
    updateGeometry();
    update();
    // Reading out the whole reply walks every block, so it is done only while an accessibility
    // client is active.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, m_view.plainText());
        QAccessible::updateAccessibility(&event);
    }
}

void AnswerBlocksWidget::setSelection(AnswerTextPoint anchor, AnswerTextPoint focus)
{
    m_anchor = anchor;
    m_focus = focus;
    update();
}

void AnswerBlocksWidget::selectAll()
{
    setSelection(m_view.startPoint(), m_view.endPoint());
}

QString AnswerBlocksWidget::selectedText() const
{
    if (m_anchor == m_focus)
        return {};
    return m_view.plainText(std::min(m_anchor, m_focus), std::max(m_anchor, m_focus));
}

void AnswerBlocksWidget::copySelection()
{
    const QString text = selectedText();
    // An empty text would otherwise wipe what the clipboard holds.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

int AnswerBlocksWidget::heightForWidth(int width) const
{
    // Rounded up so that a fraction of a pixel is not cut off: 100.2 becomes 101.
    return int(std::ceil(m_view.heightForWidth(width)));
}

QSize AnswerBlocksWidget::sizeHint() const
{
    const int width = 480;
    // This lays the shared view out at 480, so the next call at the real width measures the blocks
    // again.
    return QSize(width, heightForWidth(width));
}

QSize AnswerBlocksWidget::minimumSizeHint() const
{
    return QSize(80, 0);
}

void AnswerBlocksWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    m_view.paint(painter, width(), palette(), QRectF(event->rect()), std::min(m_anchor, m_focus),
                 std::max(m_anchor, m_focus));
}

void AnswerBlocksWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPosition = event->position().toPoint();
    const AnswerTextPoint point = m_view.pointAt(event->position(), width());
    // With Shift the anchor stays, so the click extends the selection from where it began.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_focus = point;
    } else {
        m_anchor = point;
        m_focus = point;
    }
    update();
    event->accept();
}

void AnswerBlocksWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        setCursor(m_view.linkAt(event->position(), width()) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    // The distance is the sum of both axes, so a move of 6 across and 4 down counts as 10. Once
    // passed, the drag lasts until release, even if the pointer comes back.
    if (!m_dragging && (event->position().toPoint() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging) {
        m_focus = m_view.pointAt(event->position(), width());
        update();
    }
    event->accept();
}

void AnswerBlocksWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    // A Shift click is left out because the selection it has just extended would be collapsed
    // below.
    if (!m_dragging && !(event->modifiers() & Qt::ShiftModifier)) {
        // A click without a drag: the web link under it opens; nothing else is followed.
        if (const std::optional<QUrl> link = m_view.linkAt(event->position(), width());
            link && SelectableMessageText::isWebLink(*link)) {
            QDesktopServices::openUrl(*link);
            Q_EMIT linkOpened(*link);
        }
        m_focus = m_anchor;
        update();
    }
    m_dragging = false;
    event->accept();
}

void AnswerBlocksWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    // Passed to the base class so that keys not used here can reach the parent.
    QWidget::keyPressEvent(event);
}

void AnswerBlocksWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // On the heap and watched: the widget (and with it the menu) may be destroyed while the menu's
    // own event loop runs, by a lock or a switch of conversation.
    QPointer<QMenu> menu = new QMenu(this);
    if (const std::optional<QString> code = m_view.copyableCodeAt(event->pos(), width())) {
        // Captured by value, since the optional is gone before the menu runs and the content may
        // change while it is open.
        const QString copied = *code;
        menu->addAction(tr("Copy Code"), this, [this, copied] {
            Clipboard::copyToClipboard(copied, std::chrono::seconds(copiedCodeSeconds), m_clock);
        });
    }
    if (m_anchor != m_focus)
        menu->addAction(tr("Copy"), this, &AnswerBlocksWidget::copySelection);
    // Neither code under the pointer nor a selection: no menu is opened.
    if (menu->actions().isEmpty()) {
        delete menu.data();
        return;
    }
    if (event->reason() == QContextMenuEvent::Keyboard)
        KeyboardMenu::startOnFirstItem(*menu);
    menu->exec(event->globalPos());
    // The widget may be gone by now, so only the local pointer is used. It is null if the menu
    // died with the widget, and deleting null does nothing.
    delete menu.data();
}

void AnswerBlocksWidget::wheelEvent(QWheelEvent* event)
{
    // A sideways wheel, or the wheel with Shift held, scrolls code sideways; the rest goes to the
    // scroll area around.
    QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 8 * 2 : event->pixelDelta();
    qreal sideways = -delta.x();
    if (sideways == 0 && (event->modifiers() & Qt::ShiftModifier))
        sideways = -delta.y();
    // A block that does not take the scroll leaves the event to be ignored below, so the
    // surrounding area can use it.
    if (sideways != 0 && m_view.scrollSideways(event->position(), width(), sideways)) {
        update();
        event->accept();
        return;
    }
    event->ignore();
}
