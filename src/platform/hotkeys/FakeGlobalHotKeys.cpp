/*
 * Keeps registrations in a list and decides each request in a fixed order: unavailable session,
 * scripted refusal, combination already held, then success. A sent key is matched to its grab by
 * key code and modifiers, and that grab's identity goes to the installed handler.
 */
#include "platform/hotkeys/FakeGlobalHotKeys.h"

GlobalHotKeys::Status FakeGlobalHotKeys::installHandler(Handler handler)
{
    if (m_unavailableReason)
        return Status::unavailable;
    if (m_installStatus != Status::ok)
        return m_installStatus;
    // Reached only on success, so a failed install leaves an earlier handler in place.
    m_handler = std::move(handler);
    return Status::ok;
}

void FakeGlobalHotKeys::removeHandler() { m_handler = nullptr; }

GlobalHotKeys::Registration FakeGlobalHotKeys::registerHotKey(int keyCode, int modifiers, Identity identity)
{
    if (m_unavailableReason)
        return {Status::unavailable, 0};
    if (const auto refusal = m_refusals.find({keyCode, modifiers}); refusal != m_refusals.end())
        return {refusal->second, 0};
    for (const Grab& grab : std::as_const(m_grabs)) {
        if (grab.keyCode == keyCode && grab.modifiers == modifiers)
            return {Status::conflict, 0};  // one registration per combination, as on the real system
    }
    // References count up from 1 and aren't reused after unregistering; the refusals above return
    // 0.
    const Reference reference = m_nextReference++;
    m_grabs.append({keyCode, modifiers, identity, reference});
    return {Status::ok, reference};
}

void FakeGlobalHotKeys::unregisterHotKey(Reference reference)
{
    m_grabs.removeIf([reference](const Grab& grab) { return grab.reference == reference; });
}

// A later refusal for the same combination replaces the earlier one; grabs already held stay.
void FakeGlobalHotKeys::refuse(int keyCode, int modifiers, Status status) { m_refusals[{keyCode, modifiers}] = status; }

void FakeGlobalHotKeys::deliver(Identity identity, EventKind kind)
{
    if (m_handler) {
        const Handler handler = m_handler;  // the handler may replace itself
        handler(identity, kind);
    }
}

bool FakeGlobalHotKeys::send(int keyCode, int modifiers, EventKind kind)
{
    for (const Grab& grab : std::as_const(m_grabs)) {
        if (grab.keyCode == keyCode && grab.modifiers == modifiers) {
            deliver(grab.identity, kind);
            // Leaves the loop at once, as the handler may have changed m_grabs; true even when no
            // handler is installed.
            return true;
        }
    }
    return false;
}
