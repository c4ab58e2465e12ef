/*
 * Runs a throwaway D-Bus session bus with a gnome-keyring-daemon on it and switches this process
 * over to that bus. The constructor behind instance() calls start(), which makes a temporary
 * folder, starts the bus, reads its address from a pipe, starts the keyring with that address and
 * waits for the Secret Service name before it changes the environment. Each step needs the result
 * of the one before, and the first failure comes back as the text that unavailableReason()
 * returns. The folder and process ids stay in members, so stop() can also clear up a start that
 * ended halfway.
 */
#include "SecretServiceSession.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

// A hang guard only: a busy machine or the sanitizer can take many seconds to start both daemons,
// and a start that runs out of time makes the keyring tests skip.
constexpr auto startLimit = std::chrono::seconds(60);

// Starts `program` with `arguments` and `environment`; stdin from `inputPath`, stdout to `stdoutFd`
// when given, else like stderr to `logPath`. The process id, or -1.
pid_t spawn(const QString& program, const QStringList& arguments, const std::vector<std::string>& environment,
            const QString& inputPath, int stdoutFd, const QString& logPath)
{
    std::vector<std::string> argumentStrings{program.toStdString()};
    for (const QString& argument : arguments)
        argumentStrings.push_back(argument.toStdString());
    // The pointers are taken only once argumentStrings is complete, because a later push_back
    // could move the strings and leave argv dangling. posix_spawn needs the closing null pointer
    // to find the end of the list; envp is built the same way.
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStrings = environment;
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = inputPath.toStdString();
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    const std::string log = logPath.toStdString();
    // When stdout and stderr both open the log, each has its own file offset; O_APPEND puts every
    // write at the end, so neither overwrites the other.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so `program` has to be a full path, as findExecutable
    // returns it in start().
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

void terminate(int& pid)
{
    // The guard matters beyond saving work: kill() with -1 signals every process the user may
    // signal, and with 0 the caller's own process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // waitpid returns 0 while the child still runs. After about two seconds SIGKILL follows, and
    // the blocking waitpid then reaps the child so no zombie is left.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
}

// Reads the bus address the daemon prints once it listens; empty when it does not in time.
QString readAddress(int fd)
{
    QByteArray line;
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    char c = 0;
    // Without O_NONBLOCK a silent daemon would hold read() forever and the deadline would never be
    // checked.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return QString::fromUtf8(line);
            line.append(c);
        } else if (n == 0) {
            // End of file means that no write end is open any more, so the daemon has gone without
            // finishing its line; waiting longer would bring nothing.
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return {};
}

// Waits, on its own main context, until `name` has an owner on `connection` or the limit passes.
bool waitForName(GDBusConnection* connection, const char* name)
{
    GMainContext* context = g_main_context_new();
    // GLib delivers the watch's callbacks on the context that is the thread's default when the
    // watch is made, so the push has to come before it.
    g_main_context_push_thread_default(context);
    bool appeared = false;
    bool timedOut = false;
    const guint watch = g_bus_watch_name_on_connection(
        connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
        nullptr, &appeared, nullptr);
    GSource* timeout = g_timeout_source_new(guint(std::chrono::milliseconds(startLimit).count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timeout, context);
    // The iteration blocks until a source is ready; the timer makes sure the loop wakes even if
    // the name never gets an owner.
    while (!appeared && !timedOut)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    // The callbacks write into this function's locals, so the timer and the watch are both taken
    // down before it returns.
    g_bus_unwatch_name(watch);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return appeared;
}

QString logText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

SecretServiceSession& SecretServiceSession::instance()
{
    // Built on the first call and destroyed at normal program exit, where the destructor stops the
    // daemons. A failed start is not tried again.
    static SecretServiceSession session;
    return session;
}

SecretServiceSession::SecretServiceSession() { m_unavailableReason = start(); }

SecretServiceSession::~SecretServiceSession() { stop(); }

QString SecretServiceSession::start()
{
    const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    const QString keyringDaemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (busDaemon.isEmpty())
        return u"dbus-daemon is not installed"_s;
    if (keyringDaemon.isEmpty())
        return u"gnome-keyring-daemon is not installed"_s;

    QTemporaryDir folder(QDir::tempPath() + u"/lumaret-secret-service-XXXXXX"_s);
    if (!folder.isValid())
        return u"no temporary folder"_s;
    // The QTemporaryDir ends with this function while the daemons still use the folder, so stop()
    // deletes it instead, through m_folder.
    folder.setAutoRemove(false);
    m_folder = folder.path();
    QDir(m_folder).mkpath(u"run"_s);
    QFile::setPermissions(m_folder + u"/run"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A bus of our own with nothing activatable on it, so no other keyring can start by itself.
    const QString config = m_folder + u"/bus.conf"_s;
    {
        // The block closes the file, and so flushes it, before the daemon reads it; the password
        // file below is handled alike.
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return u"cannot write the bus configuration"_s;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1/bus</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(m_folder)
                       .toUtf8());
    }

    std::vector<std::string> inherited;
    for (char** entry = environ; *entry; ++entry)
        inherited.emplace_back(*entry);

    int addressPipe[2];
    if (pipe(addressPipe) != 0)
        return u"no pipe"_s;
    // --nofork keeps the daemon in the spawned process, so m_busProcess is the id that terminate()
    // must signal. --foreground does the same for the keyring.
    m_busProcess = spawn(busDaemon, {u"--config-file="_s + config, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s},
                         inherited, u"/dev/null"_s, addressPipe[1], m_folder + u"/bus.log"_s);
    // The parent's copy of the write end must go before the read: while it is open, a daemon that
    // died would cause no end of file and cost the whole startLimit.
    close(addressPipe[1]);
    const QString address = m_busProcess > 0 ? readAddress(addressPipe[0]) : QString();
    close(addressPipe[0]);
    if (address.isEmpty())
        return u"the private session bus did not start: "_s + logText(m_folder + u"/bus.log"_s);

    // The keyring sees only a temporary HOME and the private bus; the password on its stdin makes
    // and unlocks its login keyring, which becomes the default collection.
    const QString password = m_folder + u"/password"_s;
    {
        QFile file(password);
        if (!file.open(QIODevice::WriteOnly) || file.write("lumaret-test") != 12)
            return u"cannot write the keyring password"_s;
    }
    const std::string home = m_folder.toStdString();
    const std::vector<std::string> keyringEnvironment{
        "PATH=/usr/bin:/bin",
        "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_CACHE_HOME=" + home + "/cache",
        "XDG_RUNTIME_DIR=" + home + "/run",
        "DBUS_SESSION_BUS_ADDRESS=" + address.toStdString(),
    };
    m_keyringProcess = spawn(keyringDaemon, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s},
                             keyringEnvironment, password, -1, m_folder + u"/keyring.log"_s);
    if (m_keyringProcess <= 0)
        return u"gnome-keyring-daemon did not start"_s;

    GError* error = nullptr;
    GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
        address.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!watcher) {
        const QString reason = QString::fromUtf8(error->message);
        g_error_free(error);
        return u"cannot connect to the private session bus: "_s + reason;
    }
    // The watch also reports a name that already has an owner, so it does not matter whether the
    // keyring was quicker than this call.
    const bool ready = waitForName(watcher, "org.freedesktop.secrets");
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
    if (!ready)
        return u"gnome-keyring-daemon did not offer the Secret Service: "_s + logText(m_folder + u"/keyring.log"_s);

    // From here on this program's session bus is the private one. Its connection must not end the
    // program when the bus goes away at exit.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
    // GLib shares one connection per bus type and takes the address from the environment when it
    // makes it, so setenv has to come first.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        const QString reason = QString::fromUtf8(error->message);
        g_error_free(error);
        return u"cannot use the private session bus: "_s + reason;
    }
    g_dbus_connection_set_exit_on_close(session, FALSE);
    // The reference stays with the program: the connection is shared and lives until exit.
    return {};
}

void SecretServiceSession::stop()
{
    // The keyring is a client of the bus, so it ends first; the folder goes last because both
    // daemons have files in it.
    terminate(m_keyringProcess);
    terminate(m_busProcess);
    // An empty path would make QDir mean the working directory, and removeRecursively() would
    // delete that.
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

}  // namespace TestSupport
