#include "chat/ChatRetryFlow.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ChatTurn.h"
#include "chat/ErrorPresentation.h"
#include "chat/MessageStoring.h"
#include "chat/RetrySelection.h"
#include "chat/SaveRetry.h"
#include "companion/CompanionViewModel.h"
#include "store/ConversationRepository.h"
#include "support/Clock.h"

using namespace std::chrono_literals;

ChatRetryFlow::ChatRetryFlow(Session session, ConversationRepository& main, CompanionViewModel& companion,
                             Clock& clock)
    : m_session(std::move(session)), m_companion(&companion), m_clock(&clock)
{
    m_saveRetry = std::make_unique<SaveRetry>(
        main, clock,
        [this](const std::optional<PersistenceError>& before, const std::optional<PersistenceError>& failure,
               bool byRetry) { storeSaved(before, failure, byRetry); });
}

ChatRetryFlow::~ChatRetryFlow() = default;

void ChatRetryFlow::retryLastTurn()
{
    if (m_session.isResponding())
        return;
    const std::optional<RetrySelection> retry = RetrySelection::of(m_session.messages());
    m_session.setErrorBanner(std::nullopt);
    Conversation* const current = m_session.current();
    if (!retry || !current)
        return;
    // The failed reply stays, on screen and in the store, until the new one has its first words;
    // the new one waits below it.
    ConversationRepository& repository = m_session.repository();
    ChatMessage* placeholder =
        MessageStoring::pendingReply(repository.context().sealer(), m_session.messages(), m_clock->now());
    try {
        repository.appendMessage(placeholder, current);
    } catch (...) {
        // The placeholder is linked and the turn still fills it; the next successful save stores it.
    }
    m_session.refreshMessages();
    m_session.startTurn(placeholder, retry->history, retry->failed);
}

void ChatRetryFlow::restartLocalModelAndRetry(bool succeeded, const std::optional<QString>& failureMessage)
{
    if (succeeded) {
        m_session.setErrorBanner(std::nullopt);
        retryLastTurn();
        return;
    }
    m_session.setErrorBanner(failedRestartBanner(failureMessage));
}

QList<ChatMessage*> ChatRetryFlow::answeredIn(QList<ChatMessage*> shown, const ChatMessage* replacing)
{
    shown.removeAll(replacing);
    return shown;
}

void ChatRetryFlow::turnProgressed(ChatTurn& turn)
{
    if (!turn.replacing || !turn.textArrived)
        return;
    ChatMessage* const earlier = turn.replacing;
    turn.replacing = nullptr;
    // Deleted, not only taken out of its conversation: the store keeps no row of it. The deletion
    // is written with the turn's next save; while the disk does not take it, it waits with the
    // other changes the save banner tells of, is written by the save retry once there is room, and
    // the quit question names it as the removal it is.
    if (earlier)
        turn.repository->context().remove(earlier);
    m_session.refreshMessages();
}

bool ChatRetryFlow::withdraw(ChatTurn& turn)
{
    if (!turn.replacing)
        return false;
    turn.replacing = nullptr;
    // The new reply never had words: it leaves the chat and the store, and the earlier one,
    // never touched, is the last reply again.
    if (ChatMessage* reply = turn.message) {
        ConversationRepository& store = *turn.repository;
        store.context().remove(reply);
        try {
            store.save();
        } catch (...) {
            // The removal stays pending and reaches the store with the next successful save.
        }
    }
    m_session.refreshMessages();
    return true;
}

void ChatRetryFlow::storeSaved(const std::optional<PersistenceError>& before,
                               const std::optional<PersistenceError>& failure, bool byRetry)
{
    const std::optional<ErrorBanner>& shown = m_session.errorBanner();
    const bool showsSaveFailure =
        shown && before && (*shown == ChatBanners::saveFailed(*before) || *shown == ChatBanners::messageNotSaved(*before));
    if (!failure) {
        // Everything pending reached the store: the failure is over.
        if (showsSaveFailure)
            m_session.setErrorBanner(std::nullopt);
        return;
    }
    if (showsSaveFailure && *before == *failure)
        return;
    // A retry's failure only brings the banner up to date; it does not show a dismissed one again
    // or cover another failure. A save of the user's or a turn's shows it over no banner.
    if (showsSaveFailure || (!byRetry && !shown)) {
        m_session.setErrorBanner(ChatBanners::saveFailed(*failure));
        if (!before)
            m_companion->flash(CompanionState::error, 2s);
    }
}
