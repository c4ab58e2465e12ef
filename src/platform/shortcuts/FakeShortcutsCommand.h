#pragma once

#include "platform/shortcuts/ShortcutsCommand.h"

#include <QtCore/QFileDevice>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The Shortcuts command for tests: answers each run from a handler and records every call, with the
// input file as it was while the command ran.
class FakeShortcutsCommand final : public ShortcutsCommand {
public:
    struct Call {
        QStringList arguments;
        std::chrono::milliseconds timeLimit{0};
        // Present when the arguments name an input file that existed during the run.
        std::optional<QByteArray> inputFileContents;
        std::optional<QFileDevice::Permissions> inputFilePermissions;
    };
    using Handler = std::function<Outcome(const QStringList& arguments)>;

    QString executablePath() const override { return QStringLiteral("/fake/shortcuts"); }
    bool isExecutable() const override { return m_executable; }
    Outcome run(const QStringList& arguments, std::chrono::milliseconds timeLimit, std::stop_token token) override;

    void setExecutable(bool executable) { m_executable = executable; }
    // Every run throws StartError with `description`.
    void setStartFailure(std::optional<QString> description) { m_startFailure = std::move(description); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // A handler that answers "list" with `listing` and every "run" with `run`.
    void setOutcomes(Outcome listing, Outcome run);

    std::vector<Call> calls() const;
    static Outcome outcome(int exitStatus, QByteArray output, bool stoppedAtTimeLimit = false);

private:
    bool m_executable = true;
    std::optional<QString> m_startFailure;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};
