#include "platform/auth/PresenceConfirmation.h"

namespace {
// The innermost confirmation of this thread; each one points at the one it hides.
thread_local PresenceConfirmation* t_current = nullptr;
}  // namespace

PresenceConfirmation::PresenceConfirmation(QString reason) : m_reason(std::move(reason)), m_outer(t_current)
{
    t_current = this;
}

PresenceConfirmation::~PresenceConfirmation() { t_current = m_outer; }

bool PresenceConfirmation::consume(const QString& reason)
{
    PresenceConfirmation* confirmation = t_current;
    if (!confirmation || confirmation->m_used || confirmation->m_reason != reason)
        return false;
    confirmation->m_used = true;
    return true;
}
