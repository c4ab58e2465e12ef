/*
 * Turns the end of a reply into speech, companion states and notifications. A delivered reply
 * first sets the companion to speaking or idle, then, with the window in the back, flashes it and
 * posts a notification. The end of speech is found by polling on a repeating clock timer. A
 * generation counter, shared by the timer's callback and its posted clean-up, tells the current
 * watch from an outdated one.
 */
#include "chat/ReplyAnnouncer.h"

#include "app/SettingsStore.h"
#include "chat/ReplyNotifying.h"
#include "chat/ReplySpeaking.h"
#include "chat/ServiceReplyNotifying.h"
#include "chat/ServiceReplySpeaking.h"
#include "companion/CompanionViewModel.h"
#include "support/MainThread.h"

#include <QtCore/QPointer>

using namespace std::chrono_literals;

ReplyAnnouncer::ReplyAnnouncer(SettingsStore& settings, TextToSpeechService& tts, NotificationService& notifications,
                               CompanionViewModel& companion, Clock& clock)
    : m_settings(&settings),
      m_companion(&companion),
      m_clock(&clock),
      m_ownSpeaking(std::make_unique<ServiceReplySpeaking>(tts)),
      m_ownNotifying(std::make_unique<ServiceReplyNotifying>(notifications)),
      m_speaking(m_ownSpeaking.get()),
      m_notifying(m_ownNotifying.get())
{
}

ReplyAnnouncer::~ReplyAnnouncer() = default;

// Null falls back to the announcer's own speaker, so m_speaking always has a target and callers
// need no check.
void ReplyAnnouncer::setSpeaking(ReplySpeaking* speaking) { m_speaking = speaking ? speaking : m_ownSpeaking.get(); }

void ReplyAnnouncer::setNotifying(ReplyNotifying* notifying)
{
    m_notifying = notifying ? notifying : m_ownNotifying.get();
}

// A running speech watch is left on: its next firing finds the speech over and returns the
// companion to idle if it still shows speaking.
void ReplyAnnouncer::stopSpeaking() { m_speaking->stop(); }

void ReplyAnnouncer::delivered(const QString& content, bool ownsCompanion, const OpenChat& open)
{
    if (!ownsCompanion) {
        // A newer turn is running and keeps the companion; the reply is still announced.
    } else if (m_settings->voiceOutputEnabled()) {
        m_companion->setState(CompanionState::speaking);
        m_speaking->speak(content, m_settings->voiceIdentifier(), m_settings->speakingRate(),
                          m_settings->speakCodeBlocks());
        watchSpeechEnd();
    } else {
        m_companion->returnToIdle();
    }
    // Without an open chat there is neither flash nor notification, even with the window in the
    // back.
    if (!open.windowInFront && open.conversationID) {
        if (ownsCompanion)
            m_companion->flash(CompanionState::notification, 2s);
        if (open.ghost)
            m_notifying->notifyGhostReply();
        else
            m_notifying->notifyReply(*open.conversationID);
    }
}

void ReplyAnnouncer::failed(const QString& message, bool windowInFront)
{
    if (!windowInFront)
        m_notifying->notifyProviderFailure(message);
}

void ReplyAnnouncer::watchSpeechEnd()
{
    // A new watch takes a new number, so a firing of an earlier one returns without effect.
    const quint64 generation = ++m_speechWatchGeneration;
    // Each firing reads the weak handle once: the announcer cannot go between that check and its use
    // on this thread.
    const QPointer<ReplyAnnouncer> weak(this);
    m_speechWatch = m_clock->startTimer(
        speechWatchInterval,
        [weak, generation] {
            ReplyAnnouncer* const self = weak.data();
            if (!self || self->m_speechWatchGeneration != generation || self->m_speaking->isSpeaking())
                return;
            // This watch is over: later firings do nothing, and the timer goes once this one returned.
            const quint64 over = ++self->m_speechWatchGeneration;
            // The companion may have moved to another state meanwhile; that one is left as it is.
            if (self->m_companion->state() == CompanionState::speaking)
                self->m_companion->returnToIdle();
            // Resetting the timer right here would destroy it inside its own callback, so the
            // reset is posted. Example: watch 1 ends and sets the counter to 2; if another reply
            // starts watch 3 before the post runs, 3 differs from 2 and the new timer stays.
            MainThread::post([weak, over] {
                ReplyAnnouncer* const announcer = weak.data();
                if (announcer && announcer->m_speechWatchGeneration == over)
                    announcer->m_speechWatch.reset();
            });
        },
        true);
}
