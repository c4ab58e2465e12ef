/*
 * Builds an outcome's display text from its kind: the status counts only for a completed outcome,
 * the stored text only for a failed or blocked one.
 */
#include "network/EgressOutcome.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString EgressOutcome::label() const
{
    switch (m_kind) {
    case Kind::completed:
        return m_status ? u"HTTP "_s + QString::number(*m_status) : u"Done"_s;
    case Kind::failed:
        return u"Failed: "_s + m_text;
    case Kind::blocked:
        return u"Blocked: "_s + m_text;
    case Kind::inFlight:
        return u"In flight"_s;
    case Kind::stopped:
        return u"Stopped by "_s + QString::fromUtf16(Constants::displayName);
    }
    Q_UNREACHABLE();
    return {};
}
