#pragma once

#include "platform/auth/UserAuthenticator.h"

#include <QtCore/QStringList>

#include <mutex>

// A user authentication for tests: answers with a set outcome and records the reasons it was asked
// with.
class FakeUserAuthenticator final : public UserAuthenticator {
public:
    explicit FakeUserAuthenticator(bool available = true, Outcome outcome = Outcome::succeeded);

    bool canAuthenticate() const override;
    Outcome authenticate(const QString& reason) override;

    void setAvailable(bool available);
    void setOutcome(Outcome outcome);
    QStringList reasons() const;

private:
    mutable std::mutex m_mutex;
    bool m_available;
    Outcome m_outcome;
    QStringList m_reasons;
};
