#include "chat/GhostChatFlow.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Log.h"
#include "system/NotificationService.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

GhostChatFlow::GhostChatFlow(Session session, ConversationRepository& main, NotificationService& notifications,
                             Clock& clock, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_main(&main), m_notifications(&notifications), m_clock(&clock)
{
}

GhostChatFlow::~GhostChatFlow() = default;

bool GhostChatFlow::isOpen() const
{
    const Conversation* current = m_session.current();
    return m_ghost && current && current == m_ghost->conversation;
}

bool GhostChatFlow::hasMessages() const
{
    return m_ghost && m_ghost->conversation && !m_ghost->conversation->messages().isEmpty();
}

bool GhostChatFlow::canStart() const
{
    const Conversation* current = m_session.current();
    return isOpen() || !current || current->messages().isEmpty();
}

GhostChatFlow::Explainer GhostChatFlow::explainer() const
{
    const Conversation* current = m_session.current();
    Explainer explainer;
    explainer.title = u"Ghost mode"_s;
    explainer.body = u"Like a private window in a browser. Nothing from a Ghost chat is saved on this computer, and leaving "
                     u"one asks whether to drop or keep it. It still runs on the same model as your other chats."_s;
    if (!isOpen() && current && !current->messages().isEmpty())
        explainer.stateLine = u"Start a new chat to use Ghost mode."_s;
    else if (!isOpen())
        explainer.stateLine = u"Ghost mode is off. Click to start a Ghost chat."_s;
    else if (m_saveWhenTurnEnds)
        explainer.stateLine = u"Ghost mode is on. This chat is saved as a normal one when the reply finishes."_s;
    else if (hasMessages())
        explainer.stateLine = u"Ghost mode is on. Click to save this chat as a normal one."_s;
    else
        explainer.stateLine = u"Ghost mode is on. Click to turn it off."_s;
    return explainer;
}

void GhostChatFlow::setMode(bool on)
{
    const bool ghost = isOpen();
    const Conversation* current = m_session.current();
    if (!ghost && current && !current->messages().isEmpty())
        return;  // a Ghost chat starts only from an empty chat
    if (on == ghost)
        return;
    if (!on) {
        if (hasMessages()) {
            setPendingModeOff(ModeOffQuestion{QUuid::createUuid(), m_ghost->conversation->id()});
            return;
        }
        end();
        return;
    }
    // What was attached to the empty chat goes along into the Ghost chat.
    const std::optional<ImportedAttachment> carried = m_session.pendingAttachment();
    startNew();
    if (isOpen() && !m_session.pendingAttachment())
        m_session.setPendingAttachment(carried);
}

void GhostChatFlow::startNew()
{
    const QPointer<GhostChatFlow> self(this);
    leaveThen([self] {
        if (self)
            self->start();
    });
}

void GhostChatFlow::start()
{
    m_session.stopResponding();
    // A Ghost chat whose keep failed is still waiting to be kept or dropped; a new one would lose it.
    if (hasMessages())
        return;
    std::unique_ptr<GhostChat> ghost;
    try {
        ghost = GhostChat::start(m_main->context().sealer(), *m_clock);
    } catch (...) {
        m_session.applyError(std::current_exception());
        return;
    }
    if (m_ghost) {
        if (isOpen())
            m_session.setCurrent(nullptr);
        retire(std::move(m_ghost));
    }
    m_ghost = std::move(ghost);
    Q_EMIT ghostChanged();
    m_session.setCurrent(m_ghost->conversation);
    m_session.setPendingAttachment(std::nullopt);
    m_session.clearErrorBanner();
    m_session.refreshMessages();
}

void GhostChatFlow::keep(const ModeOffQuestion& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const ModeOffQuestion question = answered;
    setPendingModeOff(std::nullopt);
    if (!isOpen() || m_ghost->conversation->id() != question.chatID)
        return;
    if (m_session.turnsInFlight() > 0) {
        // Kept once the reply has finished, with its whole text.
        setSaveWhenTurnEnds(question);
        return;
    }
    saveAsNormal();
}

void GhostChatFlow::stayInGhostMode()
{
    setPendingModeOff(std::nullopt);
    setSaveWhenTurnEnds(std::nullopt);
}

void GhostChatFlow::dismissModeOff() { setPendingModeOff(std::nullopt); }

void GhostChatFlow::turnsEnded()
{
    m_retired.clear();
    const std::optional<ModeOffQuestion> question = m_saveWhenTurnEnds;
    if (!question)
        return;
    setSaveWhenTurnEnds(std::nullopt);
    if (isOpen() && m_ghost->conversation->id() == question->chatID)
        saveAsNormal();
}

void GhostChatFlow::holdDraft(const QString& draft)
{
    if (m_ghost)
        m_ghost->heldDraft = draft;
}

QString GhostChatFlow::takeHeldDraft() { return m_ghost ? std::exchange(m_ghost->heldDraft, QString()) : QString(); }

std::optional<QUuid> GhostChatFlow::saveAsNormal()
{
    if (!m_ghost || !m_ghost->conversation)
        return std::nullopt;
    m_session.stopResponding();
    const Conversation& source = *m_ghost->conversation;
    for (ChatMessage* message : source.messages()) {
        if (message->status() == MessageStatus::pending || message->status() == MessageStatus::streaming)
            message->setStatus(MessageStatus::cancelled);
    }
    const QList<ImportedDocument*> documents = m_ghost->store->mainContext().documents();
    try {
        // A record of this conversation already in the store's context is saved, not copied a
        // second time (a failed keep withdraws its copy, below).
        Conversation* copy = m_main->conversation(source.id());
        if (copy)
            m_main->save();
        else
            copy = m_main->copyIntoStore(source, documents);
        m_session.setCurrent(copy);
        retire(std::move(m_ghost));
        m_session.clearErrorBanner();
        Log::app().info(u"Kept the Ghost chat as a saved conversation");
        return copy->id();
    } catch (const std::exception& error) {
        // The unsaved copy leaves the main store's context: it would be a stale snapshot of a Ghost
        // chat that stays open and may still grow, the sidebar would list it, and a later save would
        // write it (or its documents) even after the Ghost chat was dropped. A later keep copies afresh.
        GhostChat::withdrawUnsavedCopy(*m_main, source.id(), documents);
        m_session.applyError(std::current_exception());
        Log::persistence().error(u"Could not keep the Ghost chat: %1", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void GhostChatFlow::end()
{
    if (!m_ghost)
        return;
    const bool wasOpen = isOpen();
    discard();
    if (wasOpen) {
        m_session.openNewConversation();
        m_session.refreshMessages();
    }
}

void GhostChatFlow::discard()
{
    if (!m_ghost)
        return;
    if (isOpen()) {
        m_session.stopResponding();
        m_session.setCurrent(nullptr);
    }
    // A copy whose save failed must not be written by a later save once the chat is dropped.
    if (Conversation* pendingCopy = m_main->conversation(m_ghost->conversation->id()))
        m_main->context().remove(pendingCopy);
    retire(std::move(m_ghost));
}

void GhostChatFlow::retire(std::unique_ptr<GhostChat> ghost)
{
    Q_EMIT ghostChanged();
    setPendingModeOff(std::nullopt);
    setSaveWhenTurnEnds(std::nullopt);
    // Turns still winding down write into the Ghost chat's messages: its store lives until they end.
    if (m_session.turnsInFlight() > 0)
        m_retired.push_back(std::move(ghost));
    else
        ghost.reset();
    m_notifications->removeDeliveredNotifications({u"reply-ghost"_s});
}

void GhostChatFlow::leaveThen(std::function<void()> then)
{
    if (hasMessages()) {
        if (m_pendingModeOff)
            return;
        setPendingDeparture(Departure{QUuid::createUuid(), std::move(then)});
        return;
    }
    discard();
    if (then)
        then();
}

void GhostChatFlow::dropAndDepart(const Departure& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const Departure departure = answered;
    setPendingDeparture(std::nullopt);
    discard();
    if (departure.then)
        departure.then();
}

bool GhostChatFlow::keepAndDepart(const Departure& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const Departure departure = answered;
    setPendingDeparture(std::nullopt);
    // A keep that failed leaves the Ghost chat open where it is, with the failure in view: moving on
    // would hide the only copy of its words, which no list shows and nothing opens again.
    if (m_ghost && m_ghost->conversation && !saveAsNormal())
        return false;
    if (departure.then)
        departure.then();
    return true;
}

void GhostChatFlow::cancelDeparture() { setPendingDeparture(std::nullopt); }

void GhostChatFlow::setPendingModeOff(std::optional<ModeOffQuestion> question)
{
    if (m_pendingModeOff == question)
        return;
    m_pendingModeOff = question;
    Q_EMIT pendingModeOffChanged();
}

void GhostChatFlow::setSaveWhenTurnEnds(std::optional<ModeOffQuestion> question)
{
    if (m_saveWhenTurnEnds == question)
        return;
    m_saveWhenTurnEnds = question;
    Q_EMIT saveWhenTurnEndsChanged();
}

void GhostChatFlow::setPendingDeparture(std::optional<Departure> departure)
{
    const auto idOf = [](const std::optional<Departure>& d) { return d ? std::optional<QUuid>(d->id) : std::nullopt; };
    const bool changed = idOf(m_pendingDeparture) != idOf(departure);
    m_pendingDeparture = std::move(departure);
    if (changed)
        Q_EMIT pendingDepartureChanged();
}
