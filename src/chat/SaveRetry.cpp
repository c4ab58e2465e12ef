/*
 * Keeps a failed save alive by repeating it. Every save, its own included, comes back through the
 * repository's observer, which alone starts and stops the timer.
 */
#include "chat/SaveRetry.h"

#include "store/ConversationRepository.h"
#include "support/Log.h"

#include <QtCore/QScopedValueRollback>

SaveRetry::SaveRetry(ConversationRepository& repository, Clock& clock, Outcome outcome)
    : m_repository(&repository), m_clock(&clock), m_outcome(std::move(outcome))
{
    m_repository->addSaveObserver(this, [this](const std::optional<PersistenceError>& failure) { saved(failure); });
}

SaveRetry::~SaveRetry() { m_repository->removeSaveObserver(this); }

void SaveRetry::saved(const std::optional<PersistenceError>& failure)
{
    // Copied before it is overwritten, because the outcome callback needs both.
    const std::optional<PersistenceError> before = m_failure;
    m_failure = failure;
    if (!failure) {
        m_timer.reset();
        if (before)
            Log::persistence().info(u"The store was saved again after a failed save");
    } else if (!m_timer) {
        // Further failures keep the running timer, so frequent failing saves cannot push the next
        // try back.
        m_timer = m_clock->startTimer(interval, [this] { retry(); }, true);
    }
    if (m_outcome)
        m_outcome(before, failure, m_retrying);
}

void SaveRetry::retry()
{
    // Set while save() runs so that the observer call inside it reports a retry; restored even
    // when save() throws.
    const QScopedValueRollback retrying(m_retrying, true);
    try {
        m_repository->save();
    } catch (const std::exception&) {
        // Told through the observer; tried again at the next tick.
    }
}
