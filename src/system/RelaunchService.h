#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

class Clock;

// Quitting and opening the application again, for the permissions that only take effect in a new
// process. A process cannot start itself after it has gone, and a copy started while this one
// still holds the single-instance socket would only hand over to it and exit; so a small helper
// (the application's own executable started with helperArgument) waits until this process has
// ended and then starts the application. Everything travels as an argument list: no shell reads
// any of it.
class RelaunchService {
public:
    // The first argument that makes the executable run as the helper:
    // "<executable> --relaunch-after <pid> -- <program> <arguments>...".
    static constexpr char helperArgument[] = "--relaunch-after";
    // How long the helper waits for the old process at most, and how often it looks.
    static constexpr std::chrono::milliseconds helperWaitLimit{std::chrono::minutes(10)};
    static constexpr std::chrono::milliseconds helperPollInterval{200};

    // Starts the helper as a process of its own that outlives this one; its process identifier,
    // or nothing when it could not be started.
    using HelperStarter = std::function<std::optional<qint64>(const QString& program, const QStringList& arguments)>;

    struct Dependencies {
        // The helper's executable (the application's own).
        QString helperProgram;
        // What the helper starts once this process has ended, and with which arguments.
        QString program;
        QStringList arguments;
        // This process's identifier.
        qint64 processId = 0;
        // Asks the application to quit, as Quit does; false when the user cancelled.
        std::function<bool()> requestQuit;
        // Starts the helper detached (QProcess::startDetached when empty).
        HelperStarter startHelper;
        // Ends the helper of a relaunch whose quit was cancelled (SIGTERM when empty).
        std::function<void(qint64 processId)> endHelper;
    };

    explicit RelaunchService(Dependencies dependencies);

    // Starts the helper, then asks to quit. A helper that cannot start is logged and the
    // application keeps running (nothing would bring it back); a quit that was cancelled ends the
    // helper, so it never opens a second copy later. True when the application is quitting with
    // the helper waiting.
    bool quitAndReopen();

    // The helper's arguments for waiting on `processId` and then starting `program`.
    static QStringList helperArguments(qint64 processId, const QString& program, const QStringList& arguments);

    // What a helper's command line asks for.
    struct HelperRequest {
        qint64 processId = 0;
        QString program;
        QStringList arguments;
    };
    // Reads the helper's command line (the executable's name first, as main() gets it); nothing
    // when it is not a well-formed helper request. The process identifier must be a plain decimal
    // number above 1: 0 and negative numbers name process groups, 1 never ends.
    static std::optional<HelperRequest> parseHelperArguments(const QStringList& commandLine);

    // Waits until `isRunning` answers false, asking every `interval` for at most `limit`; false when
    // the limit passed first.
    static bool waitForExit(const std::function<bool()>& isRunning, Clock& clock, std::chrono::milliseconds limit,
                            std::chrono::milliseconds interval);
    // Whether the process `processId` still exists and has not ended (a process that ended but was
    // not yet collected by its parent counts as ended).
    static bool processIsRunning(qint64 processId);

    // The helper's whole work, for main(): waits for the old process (bounded), then replaces
    // itself with the program. Returns only on failure: 2 for a malformed request, 3 when the old
    // process did not end in time, 127 when the program could not be started.
    static int runHelper(int argc, char* argv[]);

private:
    Dependencies m_dependencies;
};
