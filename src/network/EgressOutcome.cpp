#include "network/EgressOutcome.h"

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
    }
    Q_UNREACHABLE();
    return {};
}
