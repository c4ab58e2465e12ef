#pragma once

#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

// What the companion character is showing. The raw text is the case name.
enum class CompanionState { idle, hover, listening, thinking, speaking, notification, error };

QString rawValue(CompanionState state);
std::optional<CompanionState> companionStateFromRawValue(const QString& raw);

// The companion character's state: idle at start, with no speech bubble.
class CompanionViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString bubbleText READ bubbleText NOTIFY bubbleTextChanged)

public:
    // `clock` times the bubbles and the flashed states; it must outlive the view model.
    explicit CompanionViewModel(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // Whether a requested change may move the companion from `from` to `to` (never to itself).
    static bool isAllowedTransition(CompanionState from, CompanionState to);

    CompanionState state() const { return m_state; }
    // The hover flag: nothing sets it, so it stays false.
    bool isHovering() const { return m_isHovering; }
    // Whether a flash timer is pending (callers cancel it before forcing idle).
    bool hasTransientState() const { return m_transientState != nullptr; }
    // Writes the state without the transition check (how callers force idle).
    void assignState(CompanionState state);
    // Requests a change: true when `state` is already current or the change is allowed (and made);
    // false, with nothing changed, when the transition table forbids it.
    bool setState(CompanionState state);
    // Cancels a pending flash, enters `state` when allowed and returns to idle after `duration`
    // if the state is still the flashed one then. A refused state starts no timer.
    void flash(CompanionState state, std::chrono::milliseconds duration);
    // Cancels the pending flash timer, if any; the state stays as it is.
    void cancelTransientState();
    // The forced return to idle: cancels a pending flash, then writes idle.
    void returnToIdle();

    // The text of the speech bubble; empty when none shows.
    QString bubbleText() const { return m_bubbleText; }

    // Shows `text` in the speech bubble, cancelling a pending dismissal, and clears it after
    // `duration` unless another bubble replaced it.
    void showBubble(const QString& text, std::chrono::milliseconds duration);

Q_SIGNALS:
    void bubbleTextChanged(const QString& text);
    void stateChanged(CompanionState state);

private:
    void setBubbleText(const QString& text);

    Clock* m_clock;
    QString m_bubbleText;
    std::unique_ptr<Clock::Timer> m_dismissal;
    CompanionState m_state = CompanionState::idle;
    bool m_isHovering = false;
    std::unique_ptr<Clock::Timer> m_transientState;
};
