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
    if (type == QEvent::ShortcutOverride) {
        // A shortcut override travels from the focused widget up to its window while each widget
        // passes it on; the window itself sees only what no widget claimed. A widget that uses the
        // key for itself (a key recorder) claims it; one that would only misread it as typing (a
        // drop-down's search by typed letters) does not, so it cannot swallow the key.
        if (!static_cast<QWidget*>(watched)->isWindow()) {
            m_claimed = false;
            return false;
        }
        // Claimed, the key is no shortcut of the menus and reaches no widget: it quits when its
        // key press comes.
        m_claimed = true;
        event->accept();
        return true;
    }
    // The key press of a claimed override quits, once. A screen reader's bridge may hold the press
    // back and send it again a moment later; Qt then asks the override again for the press sent
    // again, and only the press that finally arrives quits. A press the bridge kept for the screen
    // reader never comes, and nothing quits.
    if (!m_claimed)
        return false;
    m_claimed = false;
    // Pressed again while the quit asks, it reaches the quit, which brings its question to the front.
    if (m_quit)
        m_quit();
    return true;
}
