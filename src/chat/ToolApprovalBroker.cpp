/*
 * Keeps one tool call's approval open until something settles it. A request that has to wait
 * stores its answer callback, a timer and a watch on the waiter's stop token, then becomes the
 * pending request. The user's answer, the time limit and a stopped waiter all end in resolve,
 * which takes the callback out of m_continuation before it notifies anyone, so that it runs once.
 * The destructor instead calls the callback directly and emits nothing. The request's id keeps a
 * late timer or stop from touching a later request.
 */
#include "chat/ToolApprovalBroker.h"

#include "chat/ApprovalTexts.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QPointer>

ToolApprovalBroker::ToolApprovalBroker(Clock& clock, QObject* parent) : QObject(parent), m_clock(&clock) {}

ToolApprovalBroker::~ToolApprovalBroker()
{
    // A waiting tool call is declined rather than left to its turn's stop.
    m_waiterWatch.reset();
    // The watch is already gone here: its destructor waits for a stop callback still running on
    // another thread, and that callback only posts, so the wait is short. What it posted finds the
    // weak handle null later.
    if (auto continuation = std::exchange(m_continuation, nullptr))
        continuation(ApprovalAnswer::declined);
}

void ToolApprovalBroker::installApprovalHandlers(ToolRegistry& tools)
{
    const QPointer<ToolApprovalBroker> self(this);
    tools.setApprovalHandler([self](const AIToolCall& call, const AITool& tool, const ToolRegistry::PlannedCall& plan,
                                    MainThread::Reply<ApprovalAnswer> reply) {
        if (!self) {
            reply.resolve(ApprovalAnswer::declined);
            return;
        }
        self->request(
            call, tool, false,
            [reply](ApprovalAnswer answer) {
                reply.resolve(answer == ApprovalAnswer::declined ? ApprovalAnswer::declined : ApprovalAnswer::allowedOnce);
            },
            reply.waiterGone(), plan);
    });
    tools.setChatWideApprovalHandler([self](const AIToolCall& call, const AITool& tool,
                                            const ToolRegistry::PlannedCall& plan,
                                            MainThread::Reply<ApprovalAnswer> reply) {
        if (!self) {
            reply.resolve(ApprovalAnswer::declined);
            return;
        }
        self->request(call, tool, true, [reply](ApprovalAnswer answer) { reply.resolve(answer); }, reply.waiterGone(),
                      plan);
    });
}

void ToolApprovalBroker::request(const AIToolCall& call, const AITool& tool, bool offersChatWideYes,
                                 std::function<void(ApprovalAnswer)> answer, std::stop_token waiterGone,
                                 const std::optional<ToolRegistry::PlannedCall>& plan)
{
    if (tool.risk.isSafe()) {
        answer(ApprovalAnswer::allowedOnce);
        return;
    }
    // Tested before anything is stored, so a declined newcomer leaves the waiting request, its
    // timer and its card untouched.
    if (m_continuation || waiterGone.stop_requested()) {
        // One card at a time: the waiting request keeps it.
        answer(ApprovalAnswer::declined);
        return;
    }
    const Context context = m_contextSource ? m_contextSource() : Context{};
    Request request;
    request.verb = tool.risk.verb();
    request.id = QUuid::createUuid();
    request.call = call;
    // A plan handed in is shown as it is, so the card describes the same plan the caller holds;
    // planning again could give another result, since it depends on the time.
    request.detail = approvalTexts(call, (plan ? *plan : ToolRegistry::plan(call, m_clock->now())).calendarEvent);
    request.input = approvalInput(call);
    request.footnote = approvalFootnote(call.name, context.hasOwnSearchKey);
    request.offersChatWideYes = offersChatWideYes;

    // Without a context source windowInFront is false, so the hook runs. It runs before the
    // request is stored: isWaiting() is still false inside it.
    if (!context.windowInFront && m_onNeedsAttention)
        m_onNeedsAttention(request);

    // The callbacks below run on the main thread and read the weak handle once each: the broker
    // cannot go between that check and its use on this thread.
    const QPointer<ToolApprovalBroker> weak(this);
    const QUuid id = request.id;
    // Timers are kept by id because an answered request's timer is erased only by a later post; a
    // new request may have started its own by then.
    m_timers[id] = m_clock->startTimer(approvalWaitLimit, [weak, id] {
        if (ToolApprovalBroker* const self = weak.data())
            self->timedOut(id);
    });

    // Stored before setPending, so a slot on pendingChanged sees isWaiting() as true and can
    // already answer through resolve.
    m_continuation = std::move(answer);
    if (waiterGone.stop_possible()) {
        // The turn stopped waiting (the user pressed Stop): the card goes. Fires on the stopping thread.
        m_waiterWatch = std::make_unique<std::stop_callback<std::function<void()>>>(
            waiterGone, std::function<void()>([weak, id] {
                // Posting also covers a stop that came after the check at the top: the callback
                // then runs inside the constructor, before the request is pending, and the posted
                // part finds it set.
                MainThread::post([weak, id] {
                    ToolApprovalBroker* const self = weak.data();
                    if (self && self->m_pending && self->m_pending->id == id)
                        self->resolve(ApprovalAnswer::declined);
                });
            }));
    }
    Log::app().info(u"Waiting for the user's approval of %1", Log::pub(call.name));
    setPending(std::move(request));
    Q_EMIT approvalAsked(call);
}

void ToolApprovalBroker::timedOut(const QUuid& requestID)
{
    // A stale timer (its request answered, a later one waiting) leaves the later one alone.
    if (m_pending && m_pending->id == requestID) {
        Log::app().info(u"An approval went unanswered and was declined");
        // Copied because resolve clears m_pending, while the signal still has to carry the
        // request.
        const Request expired = *m_pending;
        resolve(ApprovalAnswer::declined);
        Q_EMIT approvalExpired(expired);
    }
}

void ToolApprovalBroker::resolve(ApprovalAnswer answer)
{
    if (!m_continuation) {
        setPending(std::nullopt);
        return;
    }
    ApprovalAnswer effective = answer;
    if (effective == ApprovalAnswer::allowedForChat && !(m_pending && m_pending->offersChatWideYes))
        effective = ApprovalAnswer::allowedOnce;
    // From here on the broker counts as not waiting, so a nested resolve cannot answer twice. The
    // id and the call are copied out because setPending is about to drop them.
    const std::function<void(ApprovalAnswer)> continuation = std::exchange(m_continuation, nullptr);
    const std::optional<QUuid> id = m_pending ? std::optional<QUuid>(m_pending->id) : std::nullopt;
    const std::optional<AIToolCall> call = m_pending ? std::optional<AIToolCall>(m_pending->call) : std::nullopt;
    m_waiterWatch.reset();
    setPending(std::nullopt);
    if (call)
        Q_EMIT approvalAnswered(*call, effective);
    if (id) {
        // The request's timer goes once it has returned (it may be the one calling).
        MainThread::post([weak = QPointer<ToolApprovalBroker>(this), id] {
            if (ToolApprovalBroker* const self = weak.data())
                self->m_timers.erase(*id);
        });
    }
    if (m_onApprovalResolved)
        m_onApprovalResolved();
    // Last, so that the card, the signals and the hook are done before the tool call goes on and
    // perhaps asks for its next approval.
    continuation(effective);
}

void ToolApprovalBroker::setPending(std::optional<Request> request)
{
    // Clearing twice emits nothing. A new request differs at least by its id, so it is announced
    // even when the same call is asked again.
    if (m_pending == request)
        return;
    m_pending = std::move(request);
    Q_EMIT pendingChanged();
}
