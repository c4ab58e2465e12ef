#pragma once

#include "support/Clock.h"

#include <QtCore/QObject>

#include <chrono>
#include <memory>

// The text caret blinks while the user works and stands still once nothing was typed or clicked
// for `blinkFor`, as the desktop's own text fields do (GTK stops blinking after 10 seconds). A
// blinking caret repaints its field twice a second, so an idle window with a focused field would
// never rest. Application-wide, through the style hints' flash time that every Qt text field
// follows: at rest it is 0 (a steady caret); the next key, click or input-method event, or the
// window coming to the front, puts back the flash time the platform gave. A platform that does not
// blink the caret is left as it is.
class CaretRest final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds blinkFor{10};

    // Watches the application's events from now on; needs a QGuiApplication.
    explicit CaretRest(Clock& clock, QObject* parent = nullptr);
    // Puts back the platform's flash time.
    ~CaretRest() override;
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;

    bool isResting() const { return m_resting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();
    void scheduleRest(Clock::Duration after);
    void restIfQuiet();

    Clock& m_clock;
    int m_flashTime;
    bool m_resting = false;
    Clock::Instant m_lastInput;
    // Runs only while the caret blinks; the one that fired last is kept, so that no timer is
    // destroyed from inside its own firing.
    std::unique_ptr<Clock::Timer> m_timer;
    std::unique_ptr<Clock::Timer> m_firedTimer;
};
