#pragma once

#include "platform/keychain/UserPresenceVerifier.h"

#include <QtCore/QStringList>

#include <mutex>

// A user-presence check for tests: answers with a set outcome and records the reasons it was asked
// with.
class FakeUserPresenceVerifier final : public UserPresenceVerifier {
public:
    explicit FakeUserPresenceVerifier(bool available = true, Outcome outcome = Outcome::confirmed);

    bool isAvailable() const override;
    Outcome verify(const QString& reason) override;

    void setAvailable(bool available);
    void setOutcome(Outcome outcome);
    QStringList reasons() const;

private:
    mutable std::mutex m_mutex;
    bool m_available;
    Outcome m_outcome;
    QStringList m_reasons;
};
