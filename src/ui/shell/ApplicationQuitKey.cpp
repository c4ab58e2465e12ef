#include "ui/shell/ApplicationQuitKey.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>

#include <utility>

namespace {

bool isQuitKey(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q) && !key->isAutoRepeat();
}

}  // namespace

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
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType() ||
        !isQuitKey(event))
        return false;
    // The press that follows a shortcut override the quit took goes nowhere else.
    if (type == QEvent::KeyPress) {
        if (m_pressesTaken == 0)
            return false;
        --m_pressesTaken;
        return true;
    }
    // A shortcut override travels from the focused widget up to its window while each widget passes
    // it on; the window itself sees only what no widget claimed. A widget that uses the key for
    // itself (a key recorder) claims it; one that would only misread it as typing (a drop-down's
    // search by typed letters) does not, so it cannot swallow the key.
    if (!static_cast<QWidget*>(watched)->isWindow())
        return false;
    event->accept();
    ++m_pressesTaken;
    // Pressed again while the quit asks, it reaches the quit, which brings its question to the front.
    if (m_quit)
        m_quit();
    return true;
}
