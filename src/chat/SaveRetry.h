#pragma once

#include "app/PersistenceError.h"
#include "support/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ConversationRepository;

// Watches every save through a repository and, while the last one failed, saves again on a timer
// until a save succeeds (its own or any other), so that what stayed pending in memory reaches the
// store once the cause is gone (space freed, the folder made writable) without a restart.
class SaveRetry final {
public:
    static constexpr Clock::Duration interval = std::chrono::seconds(15);

    // Told after every save: the failure before it (none when saves were succeeding), the outcome
    // (none for a success), and whether the save was this retry's own.
    using Outcome = std::function<void(const std::optional<PersistenceError>& before,
                                       const std::optional<PersistenceError>& failure, bool byRetry)>;

    SaveRetry(ConversationRepository& repository, Clock& clock, Outcome outcome);
    ~SaveRetry();
    SaveRetry(const SaveRetry&) = delete;
    SaveRetry& operator=(const SaveRetry&) = delete;

    // The failure of the last save; none once one succeeded.
    const std::optional<PersistenceError>& failure() const { return m_failure; }

private:
    void saved(const std::optional<PersistenceError>& failure);
    void retry();

    ConversationRepository* m_repository;
    Clock* m_clock;
    Outcome m_outcome;
    std::optional<PersistenceError> m_failure;
    std::unique_ptr<Clock::Timer> m_timer;
    bool m_retrying = false;
};
