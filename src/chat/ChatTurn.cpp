/*
 * Gathers a reply's text in memory and passes it on at two slower paces: into the message record,
 * then from there to disk. Events change replyText, writeReply seals it into the message and
 * saveReply saves the store, with timers for text and saves that come before their interval is
 * over. beginStreaming resets the text, so it has to run before the first event. The approval
 * calls and the tool events share the fields that keep the running call's line right.
 */
#include "chat/ChatTurn.h"

#include "app/ChatMessage.h"
#include "chat/SourceDomains.h"
#include "chat/ToolActivityLine.h"
#include "providers/AIToolResult.h"
#include "providers/ToolArguments.h"
#include "store/ConversationRepository.h"

#include <QtCore/QTextBoundaryFinder>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// `text` without its last `count` characters as the user sees them (grapheme clusters); empty
// when it has no more than that.
QString droppingLastCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return text;
    // Steps back over whole graphemes, not UTF-16 units: taking 1 from "ab" and a thumbs-up with a
    // skin tone (6 units) moves from 6 to 2 and leaves "ab".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        position = finder.toPreviousBoundary();
        // Position 0 is the start of the text and -1 means no earlier boundary: either way nothing
        // is left.
        if (position <= 0)
            return QString();
    }
    return text.left(position);
}

}  // namespace

// A continued reply's text is loaded here already: with an empty replyText, a flushText before
// streaming begins would overwrite the stored text with nothing.
ChatTurn::ChatTurn(ChatMessage& reply, ConversationRepository& store, bool continues, QDateTime startedAt,
                   const ProofLedger::Snapshot& ledger)
    : message(&reply),
      messageID(reply.id()),
      repository(&store),
      continuing(continues),
      start(std::move(startedAt)),
      replyText(continues ? reply.content() : QString())
{
    for (const ProofLedger::Entry& entry : ledger.entries)
        ledgerSnapshot.insert(entry.id);
}

void ChatTurn::beginStreaming(Clock::Instant now)
{
    ChatMessage* reply = message;
    if (cancelled || !reply)
        return;
    reply->setStatus(MessageStatus::streaming);
    replyText = continuing ? reply->content() : QString();
    // Both intervals count from here, so a first piece that comes 30 ms later is held for 50 ms.
    lastWrite = now;
    lastSave = now;
}

ChatTurn::Effect ChatTurn::apply(const AgentLoop::Event& event, Clock& clock)
{
    Effect effect;
    ChatMessage* reply = message;
    if (cancelled || !reply)
        return effect;
    switch (event.kind) {
    case AgentLoop::Event::Kind::text:
        replyText += event.text;
        // An empty piece does not count as words: textArrived is what lets a retry's reply replace
        // the earlier one.
        if (!event.text.isEmpty()) {
            effect.indicator = ReplyIndicator::Signal::text();
            textArrived = true;
        }
        if (const Clock::Instant now = clock.monotonicNow(); now - lastWrite >= replyWriteInterval) {
            dropHeldWrite();
            writeText(now, clock);
        } else if (!m_textHeld) {
            m_textHeld = true;
            // Rounded up, so that the timer is not set short of the interval. After a write at
            // 1000 ms, a piece at 1030 sets it to 50 ms, and pieces until then join the same
            // write.
            const auto rest = std::chrono::ceil<Clock::Duration>(lastWrite + replyWriteInterval - now);
            m_heldWrite = clock.startTimer(rest, [this, &clock] {
                if (m_textHeld && !cancelled)
                    writeText(clock.monotonicNow(), clock);
            });
        }
        break;
    case AgentLoop::Event::Kind::retractText:
        replyText = droppingLastCharacters(replyText, event.retractCount);
        dropHeldWrite();
        writeReply(*reply);
        if (replyText.isEmpty())
            effect.indicator = ReplyIndicator::Signal::emptiedAgain(start);
        break;
    case AgentLoop::Event::Kind::toolStarted: {
        // This drops a held save too; saveWhenDue below saves or arms one again.
        flushText();
        effect.toolStarted = true;
        m_runningCall = event.call;
        // A call that waits for the user's OK says so from its first line, unless the OK came
        // before its start did.
        const bool allowed = std::exchange(m_callAllowedBeforeItsStart, std::nullopt) == event.call;
        // Either the event or a card that came up before this start can make the call wait. An
        // early OK outweighs both, and the exchange has used it up, so it cannot count for a later
        // call.
        const bool waits = (event.waitsForApproval || m_callAwaitingApproval == event.call) && !allowed;
        m_lineWaits = waits;
        reply->appendToolSummaryLine(waits ? toolAwaitingApprovalLine()
                                           : toolActivityLine(event.call.name, event.call.argumentsJSON, std::nullopt));
        // The text before the tool reaches the disk while the tool runs, however long it takes.
        saveWhenDue(clock.monotonicNow(), clock);
        break;
    }
    case AgentLoop::Event::Kind::toolFinished: {
        const AIToolCall& call = event.call;
        const AIToolResult& result = event.result;
        m_runningCall.reset();
        m_lineWaits = false;
        if (m_callAwaitingApproval == call)
            m_callAwaitingApproval.reset();
        if (m_callAllowedBeforeItsStart == call)
            m_callAllowedBeforeItsStart.reset();
        reply->replaceLastToolSummaryLine(toolActivityLine(call.name, call.argumentsJSON, result));
        const bool web = call.name == u"read_web_page"_s || call.name == u"search_web"_s;
        if (call.name == u"search_web"_s && result.isError) {
            effect.webSearchFailed = true;
        } else if (web && !result.isError) {
            const QStringList hosts =
                SourceDomains::extractURLs(toolStringArgument(u"url"_s, call.argumentsJSON), result.content);
            if (!hosts.isEmpty())
                reply->setSourceDomains(SourceDomains::merged(reply->sourceDomains(), hosts));
        }
        break;
    }
    case AgentLoop::Event::Kind::thinking:
        effect.indicator = ReplyIndicator::Signal::thinking();
        break;
    case AgentLoop::Event::Kind::truncatedByTokenLimit:
        reply->setHitTokenLimit(true);
        break;
    }
    return effect;
}

void ChatTurn::approvalAsked(const AIToolCall& call)
{
    // Kept even when the call has not started, because toolStarted reads it to choose the first
    // line.
    m_callAwaitingApproval = call;
    ChatMessage* reply = message;
    if (cancelled || !reply || m_runningCall != call)
        return;
    m_lineWaits = true;
    reply->replaceLastToolSummaryLine(toolAwaitingApprovalLine());
}

void ChatTurn::approvalAnswered(const AIToolCall& call, bool allowed)
{
    if (m_callAwaitingApproval != call)
        return;
    m_callAwaitingApproval.reset();
    if (!allowed) {
        if (m_runningCall == call)
            settleWaitingLine();
        return;
    }
    if (m_runningCall != call) {
        // The answer overtook the call's start: the start shows what the call does.
        m_callAllowedBeforeItsStart = call;
        return;
    }
    ChatMessage* reply = message;
    if (cancelled || !reply)
        return;
    m_lineWaits = false;
    reply->replaceLastToolSummaryLine(toolActivityLine(call.name, call.argumentsJSON, std::nullopt));
}

void ChatTurn::settleWaitingLine()
{
    ChatMessage* reply = message;
    // The exchange comes last, so the flag is used up only when there is a line to replace, and a
    // second call changes nothing.
    if (!reply || !m_runningCall || !std::exchange(m_lineWaits, false))
        return;
    // The call was not allowed, so it did not run: its line reads as its refused result would.
    const AIToolCall& call = *m_runningCall;
    const AIToolResult declined{call.id, call.name, QString(), true};
    reply->replaceLastToolSummaryLine(toolActivityLine(call.name, call.argumentsJSON, declined));
}

void ChatTurn::flushText()
{
    dropHeldWrite();
    m_saveHeld = false;
    m_heldSave.reset();
    ChatMessage* reply = message;
    if (!reply)
        return;
    // The written text answers without opening the record; before the first write the record does.
    const bool same = writtenText ? *writtenText == replyText : reply->content() == replyText;
    if (!same)
        writeReply(*reply);
}

void ChatTurn::stopForQuit()
{
    ChatMessage* reply = message;
    if (!reply)
        return;
    if (!cancelled)
        flushText();
    settleWaitingLine();
    cancelled = true;
    reply->setStatus(MessageStatus::cancelled);
}

void ChatTurn::writeText(Clock::Instant now, Clock& clock)
{
    lastWrite = now;
    // Only the flag is cleared: this can run inside m_heldWrite's own callback, where a reset
    // would destroy the timer while it fires. saveReply treats m_heldSave the same way.
    m_textHeld = false;
    if (ChatMessage* reply = message) {
        writeReply(*reply);
        saveWhenDue(now, clock);
    }
}

void ChatTurn::saveWhenDue(Clock::Instant now, Clock& clock)
{
    // With the last save at 10.0 s, a write at 11.2 s arms a timer for 0.8 s, and later writes
    // find m_saveHeld set and share that save. A write at 12.5 s with none held saves at once.
    if (now - lastSave >= replySaveInterval) {
        saveReply(now);
        return;
    }
    if (m_saveHeld)
        return;
    m_saveHeld = true;
    const auto rest = std::chrono::ceil<Clock::Duration>(lastSave + replySaveInterval - now);
    m_heldSave = clock.startTimer(rest, [this, &clock] {
        // A reply whose store has gone (the chat closed) has nothing to save into.
        if (m_saveHeld && !cancelled && message)
            saveReply(clock.monotonicNow());
    });
}

void ChatTurn::saveReply(Clock::Instant now)
{
    // Moved even when the save then fails, so a failing disk is tried once per interval and not
    // with every write.
    lastSave = now;
    m_saveHeld = false;
    try {
        repository->save();
    } catch (...) {
        // The changes stay pending and reach the store with the next save that succeeds; the
        // repository has logged the failure.
    }
}

void ChatTurn::writeReply(ChatMessage& reply)
{
    // Set before the record changes, so that whoever hears of the change reads the new text.
    std::optional<QString> previous = std::exchange(writtenText, replyText);
    // A refused write puts the old value back, so flushText still sees a difference and tries
    // again.
    if (!reply.setContent(replyText))
        writtenText = std::move(previous);
}

void ChatTurn::dropHeldWrite()
{
    m_textHeld = false;
    m_heldWrite.reset();
}

std::optional<ProofLedger::Entry> ChatTurn::recordedChatEntry(const ProofLedger::Snapshot& snapshot) const
{
    for (const ProofLedger::Entry& entry : snapshot.entries) {
        // An entry has to be newer than the turn's start and carry its token; the first one that
        // also passes the checks below is returned.
        if (ledgerSnapshot.contains(entry.id) || entry.turn != token)
            continue;
        if (entry.purpose != u"chat"_s || entry.place.kind() == ProofLedgerPlace::Kind::enclaveRefused)
            continue;
        return entry;
    }
    return std::nullopt;
}
