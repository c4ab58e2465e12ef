#include "ui/shell/AppLockCurtainModifier.h"

#include "store/AppLockService.h"
#include "support/Constants.h"
#include "ui/shell/AppLockCurtain.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStackedLayout>

using namespace Qt::StringLiterals;

namespace {

// A step names a child by its class, its object name and its place among the children of its
// parent that share both, so the same step finds the same widget in a content made again.
QString stepOf(const QWidget& widget)
{
    const QString kind = QString::fromLatin1(widget.metaObject()->className());
    int index = 0;
    if (const QWidget* parent = widget.parentWidget()) {
        for (const QObject* sibling : parent->children()) {
            if (sibling == &widget)
                break;
            if (sibling->isWidgetType() && sibling->objectName() == widget.objectName() &&
                QString::fromLatin1(sibling->metaObject()->className()) == kind)
                ++index;
        }
    }
    return kind + u'/' + widget.objectName() + u'/' + QString::number(index);
}

QWidget* childForStep(const QWidget& parent, const QString& step)
{
    for (QObject* child : parent.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && stepOf(*widget) == step)
            return widget;
    }
    return nullptr;
}

}  // namespace

AppLockCurtainModifier::AppLockCurtainModifier(AppLockService& lock, std::function<QWidget*()> makeContent,
                                               QWidget* parent)
    : QWidget(parent), m_lock(&lock), m_makeContent(std::move(makeContent)), m_layout(new QStackedLayout(this))
{
    setObjectName(u"appLockCurtainModifier"_s);
    connect(&lock, &AppLockService::isLockedChanged, this, &AppLockCurtainModifier::apply);
    apply();
}

AppLockCurtainModifier::~AppLockCurtainModifier()
{
    disconnect(m_retiredWatch);
    for (const QPointer<QWidget>& retired : std::as_const(m_retired)) {
        if (retired)
            retired->deleteLater();
    }
}

void AppLockCurtainModifier::rebuildContent()
{
    if (!m_content)
        return;
    const QStringList path = focusPath();
    removeContent();
    showContent();
    restoreFocus(path);
}

void AppLockCurtainModifier::apply()
{
    AppLockService* const lock = m_lock.data();
    if (lock && lock->isLocked()) {
        if (m_curtain)
            return;
        m_savedFocus = focusPath();
        removeContent();
        m_curtain = new AppLockCurtain(*lock, this);
        m_layout->addWidget(m_curtain);
        m_layout->setCurrentWidget(m_curtain);
        // Shown now, not on the layout's next turn: the window is covered the moment it locks.
        m_curtain->show();
        // The curtain takes the focus the content had (or the window's, when nothing held it).
        const QWidget* focused = window()->focusWidget();
        if (!m_savedFocus.isEmpty() || !focused || focused == this || isAncestorOf(focused))
            m_curtain->setFocus(Qt::OtherFocusReason);
        // After the focus moved: a screen reader says Unlock, then why.
        m_curtain->announceLocked();
        return;
    }
    if (m_content)
        return;
    const bool wasLocked = !m_curtain.isNull();
    if (AppLockCurtain* curtain = m_curtain.data()) {
        // Forgotten at once: a lock that comes before the deferred deletion must put up a new
        // curtain, not find this one and leave the content uncovered.
        m_curtain = nullptr;
        m_layout->removeWidget(curtain);
        curtain->hide();
        curtain->setParent(nullptr);
        curtain->deleteLater();
    }
    showContent();
    restoreFocus(m_savedFocus);
    m_savedFocus.clear();
    // Said after the focus came back, in the window the user is in.
    if (wasLocked)
        ScreenReaderAnnouncer::announce(AppLockCurtain::speakerIn(*this),
                                        QString::fromUtf16(Constants::displayName) + u" is unlocked."_s);
}

void AppLockCurtainModifier::showContent()
{
    QWidget* made = m_makeContent ? m_makeContent() : new QWidget;
    m_content = made;
    m_layout->addWidget(made);
    m_layout->setCurrentWidget(made);
    made->show();
}

void AppLockCurtainModifier::removeContent()
{
    QWidget* content = m_content.data();
    if (!content)
        return;
    // Out of the window at once; destroyed once control is back in the event loop, since the
    // lock may have been asked for from inside the content.
    m_layout->removeWidget(content);
    content->hide();
    content->setParent(nullptr);
    m_content = nullptr;
    if (!closeOpenWindows(*content)) {
        content->deleteLater();
        return;
    }
    // A closed menu or dialog may be inside its exec() right now, and a deferred deletion posted
    // here could run inside that loop before it returns. The closed loops end without waiting
    // again, so the next time an event loop is about to wait, none of them is on the stack.
    m_retired.append(content);
    if (!m_retiredWatch) {
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
            m_retiredWatch = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                     &AppLockCurtainModifier::destroyRetired);
        }
    }
}

bool AppLockCurtainModifier::closeOpenWindows(QWidget& content)
{
    const auto belongs = [&content](const QWidget* widget) {
        for (const QWidget* step = widget->parentWidget(); step; step = step->parentWidget()) {
            if (step == &content)
                return true;
        }
        return false;
    };
    bool closed = false;
    // The innermost first: popups stack over the dialogs they were opened from.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!belongs(popup) || !popup->close())
            break;
        closed = true;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window == &content || !window->isVisible() || !belongs(window))
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
        closed = true;
    }
    return closed;
}

void AppLockCurtainModifier::destroyRetired()
{
    disconnect(m_retiredWatch);
    m_retiredWatch = {};
    const QList<QPointer<QWidget>> retired = std::exchange(m_retired, {});
    for (const QPointer<QWidget>& content : retired) {
        if (content)
            content->deleteLater();
    }
}

QStringList AppLockCurtainModifier::focusPath() const
{
    const QWidget* content = m_content.data();
    QWidget* focused = window() ? window()->focusWidget() : nullptr;
    if (!content || !focused || !content->isAncestorOf(focused))
        return {};
    QStringList path;
    for (const QWidget* step = focused; step && step != content; step = step->parentWidget())
        path.prepend(stepOf(*step));
    return path;
}

void AppLockCurtainModifier::restoreFocus(const QStringList& path)
{
    QWidget* target = m_content.data();
    if (!target || path.isEmpty())
        return;
    for (const QString& step : path) {
        QWidget* next = childForStep(*target, step);
        if (!next)
            break;
        target = next;
    }
    target->setFocus(Qt::OtherFocusReason);
}
