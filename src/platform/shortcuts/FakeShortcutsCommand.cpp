/*
 * Answers runs without starting a process: a call is recorded first, then the configured start
 * failure is thrown or the handler's answer returned, so a failed start still shows up in calls().
 * The mutex guards only the recorded calls; the handler and the start failure are read without it,
 * so set them before another thread calls run().
 */
#include "platform/shortcuts/FakeShortcutsCommand.h"

#include "support/Cancellation.h"

#include <QtCore/QFile>

ShortcutsCommand::Outcome FakeShortcutsCommand::run(const QStringList& arguments, std::chrono::milliseconds timeLimit,
                                                    std::stop_token token)
{
    // A run whose token has already fired throws here and leaves no record.
    throwIfStopRequested(token);
    Call call{arguments, timeLimit, std::nullopt, std::nullopt};
    const qsizetype inputAt = arguments.indexOf(QStringLiteral("--input-path"));
    if (inputAt >= 0 && inputAt + 1 < arguments.size()) {
        QFile input(arguments.at(inputAt + 1));
        if (input.open(QIODevice::ReadOnly)) {
            call.inputFileContents = input.readAll();
            call.inputFilePermissions = input.permissions();
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    if (m_startFailure)
        throw StartError(*m_startFailure);
    return m_handler ? m_handler(arguments) : Outcome{};
}

void FakeShortcutsCommand::setOutcomes(Outcome listing, Outcome run)
{
    m_handler = [listing = std::move(listing), run = std::move(run)](const QStringList& arguments) {
        // value(0) is empty for an empty argument list, which therefore gets `run`.
        return arguments.value(0) == QStringLiteral("list") ? listing : run;
    };
}

std::vector<FakeShortcutsCommand::Call> FakeShortcutsCommand::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

ShortcutsCommand::Outcome FakeShortcutsCommand::outcome(int exitStatus, QByteArray output, bool stoppedAtTimeLimit)
{
    return Outcome{exitStatus, std::move(output), stoppedAtTimeLimit};
}
