#include "ui/shell/ApplicationQuitKey.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>

#include <utility>

ApplicationQuitKey::ApplicationQuitKey(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit))
{
    QCoreApplication::instance()->installEventFilter(this);
}

ApplicationQuitKey::~ApplicationQuitKey()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ApplicationQuitKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key press travels from the focused widget up to its window while each widget passes it on;
    // the window itself sees only what nothing inside took.
    if (!static_cast<QWidget*>(watched)->isWindow())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->keyCombination() != QKeyCombination(Qt::ControlModifier, Qt::Key_Q) || key->isAutoRepeat())
        return false;
    // Pressed again while the quit asks, it reaches the quit, which brings its question to the front.
    if (m_quit)
        m_quit();
    return true;
}
