#include "ui/chat/EscapeKeyCatcher.h"

#include "ui/chat/KeyLockState.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

EscapeKeyCatcher::EscapeKeyCatcher(QWidget& host, std::function<bool()> onEscape, QObject* parent)
    : QObject(parent), m_host(&host), m_onEscape(std::move(onEscape))
{
    // Key presses pass the application's filters on their way to the window, before the window hands
    // them to its focused view.
    QCoreApplication::instance()->installEventFilter(this);
}

EscapeKeyCatcher::~EscapeKeyCatcher()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool EscapeKeyCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || !m_host)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A plain Escape: no modifier held and Caps Lock off.
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || KeyLockState::isCapsLockOn(*key))
        return false;
    if (m_host->window()->windowHandle() != watched || !m_onEscape)
        return false;
    return m_onEscape();
}
