#pragma once

#include "app/PersistenceError.h"
#include "chat/ChatViewModel.h"
#include "providers/ContextBuilder.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class ChatMessage;
class Clock;
class CompanionViewModel;
class Conversation;
class ConversationRepository;
struct ChatTurn;
class SaveRetry;

// The chat session's two retries. Retry of a failed reply: the failed last reply is asked for again
// in a new reply that waits below it. The earlier reply stays, on screen and in the store, until
// the new one has its first words, and then is deleted; a retry that fails, ends
// without words or is stopped before them takes its own reply away and leaves the earlier one as
// it was. A turn names the reply it replaces in ChatTurn::replacing. And the save retry: while the
// last save of the conversation store failed, the store is saved again on a timer, and the save
// failure's banner comes and goes with the saves. What the flow changes in the session goes
// through the session's callbacks. Main thread only.
class ChatRetryFlow final {
public:
    using ErrorBanner = ChatViewModel::ErrorBanner;

    // What the flow reads and changes in the chat session. Every callback is set.
    struct Session {
        // The open conversation (null when none is open) and its messages as shown, oldest first.
        std::function<Conversation*()> current;
        std::function<const QList<ChatMessage*>&()> messages;
        // The store of the open conversation.
        std::function<ConversationRepository&()> repository;
        // Whether a reply is being produced.
        std::function<bool()> isResponding;
        std::function<void()> refreshMessages;
        std::function<const std::optional<ErrorBanner>&()> errorBanner;
        std::function<void(const std::optional<ErrorBanner>&)> setErrorBanner;
        // The session responds: starts the turn that fills `reply` with `history`, and whose reply
        // replaces `earlier` once it has words.
        std::function<void(ChatMessage* reply, QList<ContextBuilder::HistoryItem> history, ChatMessage* earlier)>
            startTurn;
    };

    // The save retry watches the saves of `main`. `clock` dates the new replies and times the save
    // retry; it, `main` and the companion (whose error flash a new save failure shows) must outlive
    // the flow.
    ChatRetryFlow(Session session, ConversationRepository& main, CompanionViewModel& companion, Clock& clock);
    ~ChatRetryFlow();
    ChatRetryFlow(const ChatRetryFlow&) = delete;
    ChatRetryFlow& operator=(const ChatRetryFlow&) = delete;

    // Retry: when the last reply failed after a question, a new pending reply is stored below it
    // and its turn asks again without the failed messages. The banner goes either way; nothing at
    // all while a reply is being produced, so a second Retry before the first has ended asks nothing.
    void retryLastTurn();
    // The outcome of the local runtime restart that a banner's recovery asked for: a retry, or the
    // banner that says why the runtime did not come back.
    void restartLocalModelAndRetry(bool succeeded, const std::optional<QString>& failureMessage);

    // The messages a turn's reply answers in: those shown without the reply it replaces, which stays
    // in view until the new one has words but is no part of the chat the new one answers in.
    static QList<ChatMessage*> answeredIn(QList<ChatMessage*> shown, const ChatMessage* replacing);
    // After each event of `turn`: a retry's reply that has its first words replaces the earlier
    // reply, which is deleted (the turn's next save writes that). Nothing for any other turn.
    void turnProgressed(ChatTurn& turn);
    // A retry ends or stops before its reply had words: the new reply leaves the chat and its store,
    // and the earlier one stays as it was. False, with nothing changed, for any other turn.
    bool withdraw(ChatTurn& turn);

private:
    // After every save of the conversation store: shows a failure's banner (a save the user's
    // action or a turn made, over no banner or an older save banner) and takes it away once a
    // later save succeeds.
    void storeSaved(const std::optional<PersistenceError>& before, const std::optional<PersistenceError>& failure,
                    bool byRetry);

    Session m_session;
    CompanionViewModel* m_companion;
    Clock* m_clock;
    // Made last, so that it reports to a flow that is whole; gone first, before what it reports to.
    std::unique_ptr<SaveRetry> m_saveRetry;
};
