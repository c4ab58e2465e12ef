#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <stdexcept>
#include <stop_token>

// The command-line tool that lists and runs the user's Shortcuts: "list" prints one name per line;
// "run NAME [--input-path PATH]" runs one and prints what it prints. The application uses
// ShortcutsProcessCommand; tests use FakeShortcutsCommand.
class ShortcutsCommand {
public:
    // How one run ended.
    struct Outcome {
        int exitStatus = 0;            // 0 for success; a signal that ended the process counts as non-zero
        QByteArray output;             // standard output and standard error, interleaved as written
        bool stoppedAtTimeLimit = false;  // the time limit passed while the command was still running
    };

    // The command could not be started at all.
    class StartError : public std::runtime_error {
    public:
        explicit StartError(const QString& description)
            : std::runtime_error(description.toStdString()), m_description(description)
        {
        }
        const QString& description() const { return m_description; }

    private:
        QString m_description;
    };

    virtual ~ShortcutsCommand() = default;

    virtual QString executablePath() const = 0;
    // Whether the command is an executable file now; asked before every run.
    virtual bool isExecutable() const = 0;
    // Runs the command with `arguments`, each passed as one argument without a shell, and blocks until
    // it has ended. At `timeLimit` it is asked to stop, and ended for good a grace period later.
    // Throws StartError when it cannot start, CancelledError when `token` fires (the command is then
    // ended at once).
    virtual Outcome run(const QStringList& arguments, std::chrono::milliseconds timeLimit, std::stop_token token) = 0;

protected:
    ShortcutsCommand() = default;
    ShortcutsCommand(const ShortcutsCommand&) = default;
    ShortcutsCommand& operator=(const ShortcutsCommand&) = default;
};
