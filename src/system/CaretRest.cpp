/*
 * Puts the text caret to rest after a quiet spell and wakes it on input. Input events only stamp a
 * time; the timer compares that stamp with the clock when it fires, then either waits out the
 * remainder or sets the flash time to 0. While resting no timer is pending, so `wake` must start
 * the next one.
 */
#include "system/CaretRest.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>

CaretRest::CaretRest(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()),
      m_lastInput(clock.monotonicNow())
{
    if (m_flashTime <= 0)
        return;
    QCoreApplication::instance()->installEventFilter(this);
    scheduleRest(blinkFor);
}

CaretRest::~CaretRest()
{
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::ApplicationActivate:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::wake()
{
    // Every input passes here, often several times (the event goes up the widgets): only the time
    // is kept, and the timer that was set checks it when it fires.
    m_lastInput = m_clock.monotonicNow();
    if (!m_resting)
        return;
    m_resting = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    scheduleRest(blinkFor);
}

void CaretRest::scheduleRest(Clock::Duration after)
{
    m_timer = m_clock.startTimer(after, [this] {
        m_firedTimer = std::move(m_timer);
        restIfQuiet();
    });
}

void CaretRest::restIfQuiet()
{
    const auto quiet = std::chrono::duration_cast<Clock::Duration>(m_clock.monotonicNow() - m_lastInput);
    if (quiet < blinkFor) {
        // Waits only for the missing part: if the last input came 4 seconds into the 10, `quiet`
        // is 6 at firing and the next timer runs 4 seconds.
        scheduleRest(blinkFor - quiet);
        return;
    }
    m_resting = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
