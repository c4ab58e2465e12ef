/*
 * Holds the companion's current state and speech bubble text, and uses one clock timer for each to
 * end a flashed state or a bubble. setState() checks a request against the transition table, while
 * assignState() writes without the check; both announce only real changes. The two timers are
 * independent, so ending a flash leaves the bubble alone and the reverse. Timer callbacks reach
 * the model through a QPointer, which turns null once the model is destroyed.
 */
#include "companion/CompanionViewModel.h"

#include <QtCore/QPointer>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<CompanionState, 7> allStates{CompanionState::idle,     CompanionState::hover,
                                                  CompanionState::listening, CompanionState::thinking,
                                                  CompanionState::speaking,  CompanionState::notification,
                                                  CompanionState::error};

}  // namespace

QString rawValue(CompanionState state)
{
    switch (state) {
    case CompanionState::idle:
        return u"idle"_s;
    case CompanionState::hover:
        return u"hover"_s;
    case CompanionState::listening:
        return u"listening"_s;
    case CompanionState::thinking:
        return u"thinking"_s;
    case CompanionState::speaking:
        return u"speaking"_s;
    case CompanionState::notification:
        return u"notification"_s;
    case CompanionState::error:
        return u"error"_s;
    }
    return u"idle"_s;
}

// Searches by comparing with rawValue(), so the two directions cannot disagree. The match is exact
// and case-sensitive; other text gives nothing. A new state must also be added to allStates to be
// found here.
std::optional<CompanionState> companionStateFromRawValue(const QString& raw)
{
    for (const CompanionState state : allStates) {
        if (rawValue(state) == raw)
            return state;
    }
    return std::nullopt;
}

CompanionViewModel::CompanionViewModel(Clock& clock, QObject* parent) : QObject(parent), m_clock(&clock) {}

// Speaking can be entered only from idle or thinking, and every state may return to idle. For
// example, speaking to notification is refused, so a caller has to pass through idle first.
bool CompanionViewModel::isAllowedTransition(CompanionState from, CompanionState to)
{
    using S = CompanionState;
    switch (from) {
    case S::idle:
        return to != S::idle;
    case S::hover:
        return to == S::idle || to == S::listening || to == S::thinking || to == S::notification || to == S::error;
    case S::listening:
        return to == S::idle || to == S::thinking || to == S::error;
    case S::thinking:
        return to == S::idle || to == S::speaking || to == S::error || to == S::notification;
    case S::speaking:
        return to == S::idle || to == S::listening || to == S::error;
    case S::notification:
    case S::error:
        return to == S::idle || to == S::hover || to == S::listening || to == S::thinking;
    }
    return false;
}

void CompanionViewModel::assignState(CompanionState state)
{
    if (m_state == state)
        return;
    // The member is written before the signal, so a slot that calls state() reads the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}

bool CompanionViewModel::setState(CompanionState state)
{
    if (m_state == state)
        return true;
    if (!isAllowedTransition(m_state, state))
        return false;
    assignState(state);
    return true;
}

void CompanionViewModel::flash(CompanionState state, std::chrono::milliseconds duration)
{
    cancelTransientState();
    // Flashing the state that is already current passes this check, so the timer still starts and
    // idle follows after `duration`.
    if (!setState(state))
        return;
    QPointer<CompanionViewModel> self(this);
    m_transientState = m_clock->startTimer(duration, [self, state] {
        // The fired timer stays in place until the next flash or cancel replaces it: a timer is
        // not destroyed from inside its own firing.
        CompanionViewModel* model = self.data();
        // A change made during the flash wins: if an error flash has given way to listening, the
        // timer leaves listening alone.
        if (model && model->m_state == state)
            model->assignState(CompanionState::idle);
    });
}

void CompanionViewModel::cancelTransientState() { m_transientState.reset(); }

void CompanionViewModel::returnToIdle()
{
    // A leftover timer could end a later state of the same name: after flash(error, 2 s), a return
    // to idle and a new error at 1 s, it would clear that error at 2 s.
    cancelTransientState();
    assignState(CompanionState::idle);
}

// Showing the same text again emits no signal but restarts the time: a bubble shown for 3 s and
// repeated after 2 s with the same duration clears at 5 s.
void CompanionViewModel::showBubble(const QString& text, std::chrono::milliseconds duration)
{
    m_dismissal.reset();
    setBubbleText(text);
    QPointer<CompanionViewModel> self(this);
    m_dismissal = m_clock->startTimer(duration, [self] {
        // The finished timer stays until the next bubble replaces it: a timer is not destroyed
        // from inside its own firing.
        if (CompanionViewModel* model = self.data())
            model->setBubbleText(QString());
    });
}

void CompanionViewModel::setBubbleText(const QString& text)
{
    if (m_bubbleText == text)
        return;
    m_bubbleText = text;
    Q_EMIT bubbleTextChanged(m_bubbleText);
}
