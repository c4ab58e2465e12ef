#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QtCore/QList>

#include <map>
#include <utility>

// Hot keys in memory, for tests: registrations are kept in a list, refusals are scripted per key
// combination, and key presses are sent by hand.
class FakeGlobalHotKeys final : public GlobalHotKeys {
public:
    struct Grab {
        int keyCode = 0;
        int modifiers = 0;
        Identity identity;
        Reference reference = 0;
        bool operator==(const Grab&) const = default;
    };

    Status installHandler(Handler handler) override;
    void removeHandler() override;
    Registration registerHotKey(int keyCode, int modifiers, Identity identity) override;
    void unregisterHotKey(Reference reference) override;
    std::optional<QString> unavailableReason() const override { return m_unavailableReason; }

    // What installHandler answers; ok unless set.
    void setInstallStatus(Status status) { m_installStatus = status; }
    // Every later operation fails as in a session without hot keys.
    void setUnavailableReason(std::optional<QString> reason) { m_unavailableReason = std::move(reason); }
    // The combination is answered with `status` from now on (as when another application holds it).
    void refuse(int keyCode, int modifiers, Status status = Status::conflict);

    bool hasHandler() const { return bool(m_handler); }
    // The registrations held now, oldest first.
    const QList<Grab>& grabs() const { return m_grabs; }
    // Presses or releases the combination; false when no registration holds it.
    bool press(int keyCode, int modifiers) { return send(keyCode, modifiers, EventKind::pressed); }
    bool release(int keyCode, int modifiers) { return send(keyCode, modifiers, EventKind::released); }
    // Delivers an event with any identity, as the system would for another registration.
    void deliver(Identity identity, EventKind kind);

private:
    bool send(int keyCode, int modifiers, EventKind kind);

    Handler m_handler;
    Status m_installStatus = Status::ok;
    std::optional<QString> m_unavailableReason;
    std::map<std::pair<int, int>, Status> m_refusals;
    QList<Grab> m_grabs;
    Reference m_nextReference = 1;
};
