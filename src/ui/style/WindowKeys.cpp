/*
 * Turns a close key that reaches the window into QWidget::close(), through an event filter owned
 * by that window.
 */
#include "ui/style/WindowKeys.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

namespace {

class CloseKeyFilter final : public QObject {
public:
    explicit CloseKeyFilter(QWidget& window) : QObject(&window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The qobject_cast leaves Escape to QDialog's own reject handling; Shift+Escape fails the
        // modifier test and passes on.
        const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier
                            && !qobject_cast<QDialog*>(&m_window);
        if (!escape && !key->matches(QKeySequence::Close))
            return false;
        // A closeEvent may refuse the close; the key is consumed either way.
        m_window.close();
        return true;
    }

private:
    QWidget& m_window;
};

}  // namespace

namespace WindowKeys {

void closeOnKeys(QWidget& window) { window.installEventFilter(new CloseKeyFilter(window)); }

}  // namespace WindowKeys
