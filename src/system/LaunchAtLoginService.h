#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

// Whether the application starts at login, through the desktop's autostart entry. Starts off, with
// no message and no remedy; refresh() reads the entry. Main thread only.
class LaunchAtLoginService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State { on, off, needsApproval };
    Q_ENUM(State)
    // What the user can do about the message.
    enum class Remedy { none, openLoginItems, moveToApplications };
    Q_ENUM(Remedy)

    // How the login item is read and changed. The application uses the autostart entry of the
    // desktop (defaultBackend()); tests give their own.
    struct Backend {
        // Whether the login item is registered.
        std::function<bool()> isRegistered;
        // Registers or unregisters it; nothing on success, else the reason.
        std::function<std::optional<QString>()> registerItem;
        std::function<std::optional<QString>()> unregisterItem;
        // Why the application cannot count on being found at its place at login (it runs from a
        // read-only or removable volume); nothing when its place is stable.
        std::function<std::optional<QString>()> locationProblem;
    };
    // The autostart entry "<config>/autostart/app.zaravel.Lumaret.desktop" that starts the running
    // executable, written atomically with mode 0600 and removed when turned off. It counts as
    // registered while the file is there and the desktop has not turned it off inside it.
    static Backend defaultBackend();
    static Backend autostartBackend(const QString& autostartFolder, const QString& executablePath);
    // A login item kept only in memory, off at first, at a stable place: what a test host starts
    // with, so no test reads or changes the autostart folder of the user running it.
    static Backend memoryBackend();

    // Whether the desktop starts an autostart entry of `contents`: its [Desktop Entry] group says
    // neither Hidden=true nor X-GNOME-Autostart-enabled=false (where the desktop turns an entry
    // off without removing it). Later keys of the same name win, as desktops read them.
    static bool autostartEntryIsEnabled(const QByteArray& contents);
    // The largest autostart entry read; a larger file counts as not starting the application.
    static constexpr qint64 largestAutostartEntry = 64 * 1024;
    // The text of the autostart entry that starts `executablePath`.
    static QString autostartEntry(const QString& executablePath);
    // One argument of an Exec line: in double quotes, with `"`, `` ` ``, `$` and `\` escaped, then
    // written as a desktop-entry string value (backslashes doubled), and "%" doubled.
    static QString execArgument(const QString& argument);
    // Why an executable at `executablePath` could not be counted on at login: it lives in a CMake
    // build tree (a folder above it holds CMakeCache.txt), "build folder <tree>", or on a volume
    // mounted read-only, "read-only or removable volume". Nothing when its place is stable.
    static std::optional<QString> locationProblemOf(const QString& executablePath);
    // The sentence shown when turning on is refused for `problem`.
    static QString locationMessage(const QString& problem);

    explicit LaunchAtLoginService(QObject* parent = nullptr);
    LaunchAtLoginService(Backend backend, QObject* parent = nullptr);

    // Replaces how the login item is read and changed; the state is read again at the next refresh.
    void setBackend(Backend backend) { m_backend = std::move(backend); }

    State state() const { return m_state; }
    // The message of the last refused or failed change; nothing when there is nothing to say.
    const std::optional<QString>& lastError() const { return m_lastError; }
    Remedy remedy() const { return m_remedy; }

    // Reads the login item's status and clears a message that was about another state.
    void refresh();
    // Turns starting at login on or off. A refusal or failure leaves the state as the item reports
    // it and sets the message.
    void setEnabled(bool enabled);

Q_SIGNALS:
    void stateChanged(LaunchAtLoginService::State state);
    // The message or the remedy changed.
    void messageChanged();

private:
    void setState(State state);
    void setMessage(std::optional<QString> message, Remedy remedy);

    Backend m_backend;
    State m_state = State::off;
    std::optional<QString> m_lastError;
    Remedy m_remedy = Remedy::none;
    std::optional<State> m_messageState;
};
