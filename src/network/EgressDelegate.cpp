/*
 * Turns one finished request into ledger entries. record() settles the outcome of the whole
 * request once through outcomeOf(), which sorts the stored exception into blocked, stopped or
 * failed, and then adds the entries, built by one lambda so that feature and carried data agree
 * across hops. The ledger and the clock are held by reference and must outlive the delegate.
 */
#include "network/EgressDelegate.h"

#include "network/EgressGate.h"

#include "app/UserPresentableError.h"
#include "support/Cancellation.h"
#include "support/Clock.h"

using namespace Qt::StringLiterals;

namespace {

const QString noHost = u"(no host)"_s;

QString descriptionOf(const std::exception_ptr& error)
{
    // `error` must not be null, since rethrowing a null pointer is undefined; outcomeOf() tests it
    // first. Handlers are tried in order, so the general std::exception comes after the two
    // specific types.
    try {
        std::rethrow_exception(error);
    } catch (const UserPresentableError& presentable) {
        return presentable.message();
    } catch (const CancelledError&) {
        return u"The request was canceled."_s;
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return u"The transfer failed."_s;
}

}  // namespace

EgressDelegate::EgressDelegate(EgressFeature feature, SensitiveDataSet carrying, NetworkLedger& ledger, Clock& clock)
    : m_feature(feature), m_carrying(std::move(carrying)), m_ledger(ledger), m_clock(clock)
{
}

EgressOutcome EgressDelegate::outcomeOf(const FinishedTask& task)
{
    // Tested before the general error branch: a refusal is an exception too and would otherwise be
    // recorded as failed.
    if (const auto sentence = EgressGate::egressRefusalReasonInError(task.error))
        return EgressOutcome::blocked(*sentence);
    if (task.error) {
        // A stop of our own (the user's Stop, a reader that went away, shutdown) is not a failure.
        try {
            std::rethrow_exception(task.error);
        } catch (const CancelledError&) {
            return EgressOutcome::stopped();
        } catch (...) {
        }
        return EgressOutcome::failed(descriptionOf(task.error));
    }
    return EgressOutcome::completed(task.status);
}

void EgressDelegate::record(const FinishedTask& task) const
{
    const EgressOutcome outcome = outcomeOf(task);
    const auto entry = [&](QDateTime startedAt, const QString& host) {
        NetworkLedger::Entry e;
        e.id = QUuid::createUuid();
        e.startedAt = std::move(startedAt);
        e.host = host.isEmpty() ? noHost : host;
        e.feature = m_feature;
        e.carrying = m_carrying;
        return e;
    };

    if (task.transactions.empty()) {
        NetworkLedger::Entry e = entry(m_clock.now(), task.host);
        e.outcome = outcome;
        m_ledger.add(std::move(e));
        return;
    }
    for (std::size_t i = 0; i < task.transactions.size(); ++i) {
        const Transaction& t = task.transactions[i];
        // A hop that never started, such as a refused redirect, is dated with the current time.
        NetworkLedger::Entry e = entry(t.fetchStart.value_or(m_clock.now()), t.host.isEmpty() ? task.host : t.host);
        e.bytesSent = t.requestHeaderBytes + t.requestBodyBytes;
        e.bytesReceived = t.responseHeaderBytes + t.responseBodyBytes;
        // With hops answering 302 and then 200, the first entry is completed(302) and the second
        // takes `outcome`.
        e.outcome = i + 1 == task.transactions.size() ? outcome : EgressOutcome::completed(t.status);
        m_ledger.add(std::move(e));
    }
}
