#pragma once

#include "agent/AgentLoop.h"
#include "chat/ReplyIndicator.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "support/Task.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <chrono>
#include <memory>
#include <optional>

class ChatMessage;
class ConversationRepository;

// One chat turn as the chat session follows it on the main thread: its token (stamped on the
// proof-ledger entries it records), the reply it fills and the reply's text so far. Shared by the
// session and the worker's callbacks, touched only on the main thread.
struct ChatTurn {
    // The shortest time between two timed writes of a streaming reply's text.
    static constexpr std::chrono::milliseconds replyWriteInterval{80};
    // The longest time a written reply text waits to be saved to the store while it streams, so
    // that a process that dies loses no more than that much of it.
    static constexpr std::chrono::milliseconds replySaveInterval{2000};

    // What an event asks of the chat session beyond the reply itself.
    struct Effect {
        std::optional<ReplyIndicator::Signal> indicator;  // the reply indicator's next signal
        bool toolStarted = false;                         // a tool runs: the companion thinks again
        bool webSearchFailed = false;                     // the included searches may be used up
    };

    // A turn that fills `message`, stored in `repository`, starting at `startedAt`. The proof-ledger
    // entries in `ledger` are the ones recorded before it. A continued reply keeps its text even
    // when the turn is stopped before it streams.
    ChatTurn(ChatMessage& reply, ConversationRepository& store, bool continues, QDateTime startedAt,
             const ProofLedger::Snapshot& ledger);

    // The reply starts streaming at `now` (monotonic): its status, and the text it starts from.
    void beginStreaming(Clock::Instant now);
    // Applies one event to the reply: text is gathered and written at most every
    // replyWriteInterval on `clock` (read for text and tool-start events only); text that arrives
    // sooner is held and written when the interval ends, by a single-shot timer on `clock` (so a
    // pause or a stall of the stream never leaves text unwritten). What was written is saved to
    // the reply's store at most every replySaveInterval: with the first write past the interval,
    // else by a single-shot timer when it ends (a failed save leaves the changes pending).
    // Retracted text is taken back by characters as the user sees them, tool calls get their
    // activity lines and web results their source domains. Nothing once cancelled or when the
    // reply is gone. Main thread only.
    Effect apply(const AgentLoop::Event& event, Clock& clock);
    // The approval card asks about `call`, or its answer came (`allowed` or not). The line of a
    // call that waits for the user's OK (its start says so, or the card asks about it) reads so
    // from its first frame until the call is allowed, and then what it does; the question, the
    // answer and the call's start may reach the main thread in any order. A declined call's line
    // says at once that it did not run, as its refused result would.
    void approvalAsked(const AIToolCall& call);
    void approvalAnswered(const AIToolCall& call, bool allowed);
    // The turn ends before its running call was allowed (Stop, a new chat, a quit): that call's
    // line, while it still waits for the user's OK, says the call did not run, since the turn
    // ignores whatever comes after. Main thread only.
    void settleWaitingLine();
    // Writes the text gathered so far into the reply when it differs; no held write or save
    // follows (the turn's end saves).
    void flushText();
    // The turn ends with the process: the text gathered so far is written into the reply, which
    // is marked cancelled, and the turn counts as stopped. Not saved here.
    void stopForQuit();
    // The chat entry this turn recorded in `snapshot` (a refused private-cloud proof aside);
    // nothing when there is none. Never an entry of an overlapping turn.
    std::optional<ProofLedger::Entry> recordedChatEntry(const ProofLedger::Snapshot& snapshot) const;

    QUuid token = QUuid::createUuid();
    QPointer<ChatMessage> message;
    QUuid messageID;
    // A retry's earlier reply, which this turn's reply replaces: it stays in its conversation and
    // in the store until the reply has its first words, and comes back as it was when the turn
    // ends before them. Null for every other turn, and once replaced.
    QPointer<ChatMessage> replacing;
    // The store that holds the reply. A Ghost chat's store outlives every turn that writes into it.
    ConversationRepository* repository = nullptr;
    bool continuing = false;
    QDateTime start;
    QSet<QUuid> ledgerSnapshot;
    QString replyText;
    // The text of the reply's last successful write, kept open for the views so that they never
    // open the sealed record while the turn streams; nothing before the turn's first write.
    std::optional<QString> writtenText;
    Clock::Instant lastWrite{};
    Clock::Instant lastSave{};
    bool textArrived = false;  // a non-empty piece of text came in this turn
    bool cancelled = false;  // stopped by the user
    Task task;

private:
    // A timed write of the reply text at `now`, saved when due.
    void writeText(Clock::Instant now, Clock& clock);
    // Seals `replyText` into the reply and, when that succeeded, keeps it as the written text.
    void writeReply(ChatMessage& reply);
    // Nothing is held back any more: the pending write is dropped.
    void dropHeldWrite();
    // After a write at `now`: saves when replySaveInterval has passed since the last save, else
    // makes sure a held save comes when it has.
    void saveWhenDue(Clock::Instant now, Clock& clock);
    // Saves the reply's store at `now`.
    void saveReply(Clock::Instant now);

    // The call whose line is the reply's last tool line, until its result comes; the call that
    // waits on the approval card, until its answer comes.
    std::optional<AIToolCall> m_runningCall;
    std::optional<AIToolCall> m_callAwaitingApproval;
    // The running call's line reads "Waiting for your OK…".
    bool m_lineWaits = false;
    // A call the user allowed before its start reached the main thread, until that start comes.
    std::optional<AIToolCall> m_callAllowedBeforeItsStart;

    // Text gathered since the last write waits for m_heldWrite, which fires at the interval's end.
    // A fired timer stays until the next one replaces it: it is never destroyed while it fires.
    bool m_textHeld = false;
    std::unique_ptr<Clock::Timer> m_heldWrite;
    // Written text not yet saved waits for m_heldSave, which fires when the save interval ends;
    // kept like m_heldWrite.
    bool m_saveHeld = false;
    std::unique_ptr<Clock::Timer> m_heldSave;
};
