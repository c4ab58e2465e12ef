#include "ui/style/BusyButton.h"

#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <utility>

BusyButton& BusyButton::of(QAbstractButton& button)
{
    if (auto* piece = button.findChild<BusyButton*>(QString(), Qt::FindDirectChildrenOnly))
        return *piece;
    return *new BusyButton(button);
}

bool BusyButton::isBusy(const QAbstractButton& button)
{
    const auto* piece = button.findChild<BusyButton*>(QString(), Qt::FindDirectChildrenOnly);
    return piece && piece->m_busy;
}

BusyButton::BusyButton(QAbstractButton& button) : QObject(&button), m_button(button)
{
    // Every press, whatever made it, comes as a click: the mouse, Space, Return, a shortcut, an
    // accessible action, a click() in code.
    connect(&m_button, &QAbstractButton::clicked, this, [this] {
        if (m_busy)
            return;
        m_asked = true;
        Q_EMIT started();
    });
    // The keyboard moved away from the button by the user (the button still shows and is enabled)
    // is left where the user put it when the work ends.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (m_busy && old == &m_button && now && m_button.isVisible() && m_button.isEnabled())
            m_heldKeyboard = false;
    });
}

void BusyButton::start(const QString& busyWords)
{
    m_heldKeyboard = m_button.hasFocus();
    setBusy(true);
    if (m_asked || busyWords != m_lastBusyWords)
        ScreenReaderAnnouncer::announce(&m_button, busyWords);
    m_lastBusyWords = busyWords;
}

namespace {

// Shows now what a layout has queued to show at the next turn of the event loop (a row just added
// to a shown list, and the widgets inside it), so that it can take the keyboard at once. A widget
// hidden on purpose, or inside one, stays as it is.
void showIfLaidOut(QWidget& widget)
{
    QList<QWidget*> pending;
    for (QWidget* w = &widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (w->isHidden()) {
            if (w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                return;
            pending.prepend(w);
        }
    }
    for (QWidget* w : std::as_const(pending))
        w->show();
}

}  // namespace

void BusyButton::finish(const QString& outcome, QWidget* keyboardTo)
{
    const bool held = m_heldKeyboard;
    const bool asked = std::exchange(m_asked, false);
    m_heldKeyboard = false;
    setBusy(false);
    if (keyboardTo && held) {
        showIfLaidOut(*keyboardTo);
        const bool buttonKeeps = m_button.hasFocus() && m_button.isVisible() && m_button.isEnabled();
        if (!buttonKeeps && keyboardTo->isVisible() && keyboardTo->isEnabled())
            keyboardTo->setFocus(Qt::OtherFocusReason);
    }
    if (asked || outcome != m_lastOutcome)
        ScreenReaderAnnouncer::announce(keyboardTo ? keyboardTo : &m_button, outcome);
    m_lastOutcome = outcome;
}

void BusyButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(&m_button, changed);
    QAccessible::updateAccessibility(&event);
}
