#pragma once

#include "platform/shortcuts/ShortcutsCommand.h"
#include "support/Clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <functional>
#include <memory>

// Runs the Shortcuts command as a child process: an argument list without a shell, in a process
// group of its own, standard output and standard error on one pipe. At the time limit the whole group
// gets SIGTERM, and SIGKILL when it is still there after the grace period. Output beyond the limit is
// read and dropped while it arrives, so a chatty command neither blocks nor fills the memory.
class ShortcutsProcessCommand final : public ShortcutsCommand {
public:
    // Starts a one-shot timer that calls `fire` after the duration (on any thread); destroying the
    // returned timer cancels it.
    using StartTimer = std::function<std::unique_ptr<Clock::Timer>(Clock::Duration, std::function<void()>)>;

    struct Options {
        QString executablePath;
        std::chrono::milliseconds terminationGrace{2000};
        qsizetype outputLimit = 1024 * 1024;
        // Variables set for the command on top of the inherited environment.
        QList<QPair<QByteArray, QByteArray>> extraEnvironment;
        // Empty: each timer waits on a thread of its own, in real time.
        StartTimer startTimer;
    };

    // Our own `shortcuts` command, at the path fixed when the application was built.
    ShortcutsProcessCommand();
    explicit ShortcutsProcessCommand(Options options);

    static QString defaultExecutablePath();

    QString executablePath() const override { return m_options.executablePath; }
    bool isExecutable() const override;
    Outcome run(const QStringList& arguments, std::chrono::milliseconds timeLimit, std::stop_token token) override;

private:
    Options m_options;
};
