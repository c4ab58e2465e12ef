/*
 * Turns starting at login on and off by writing or deleting a desktop-entry file in the user's
 * autostart folder, and judges from that file's text whether the desktop would start the program.
 * The state handling reaches the login item through a set of replaceable functions, so it runs the
 * same over a real file or a flag in memory. Turning on checks the program's location first; after
 * a change is tried, the state is read back from the item and not assumed from the request. A
 * message is stored with the state it was about, so a later refresh can drop it once that state
 * has changed.
 */
#include "system/LaunchAtLoginService.h"

#include "support/Log.h"
#include "support/SavedFile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStorageInfo>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString removableDriveMessage =
    u"Lumaret is on a drive that can be disconnected or is read-only, so its autostart entry cannot count on "
    u"finding it at login. Install Lumaret on this computer's own disk and open it from there."_s;
const QString cannotRegisterMessage =
    u"Lumaret cannot register itself from this location. Install Lumaret on this computer and open the "
    u"installed copy, then try again."_s;

// Shared by locationProblemOf, which starts its text with it, and locationMessage, which
// recognises the case by that prefix.
const QString buildFolderProblem = u"build folder"_s;

// The folder of a CMake build tree that holds `executablePath`: the nearest folder above it with a
// CMakeCache.txt. Nothing when there is none up to the root.
std::optional<QString> buildTreeOf(const QString& executablePath)
{
    // The search begins in the executable's own folder: for /home/u/build/bin/app it tries
    // /home/u/build/bin, then /home/u/build, and so on upwards.
    QDir folder = QFileInfo(executablePath).absoluteDir();
    while (true) {
        if (QFileInfo(folder.filePath(u"CMakeCache.txt"_s)).isFile())
            return folder.absolutePath();
        // cdUp fails at the root, which is what ends the loop.
        if (!folder.cdUp())
            return std::nullopt;
    }
}

}  // namespace

// Escapes in two passes because the reader undoes two layers, the string value first and the
// quoting second. A dollar sign becomes \$ and then \\$; a single backslash becomes two and then
// four. Swapping the passes would give a different path when read back.
QString LaunchAtLoginService::execArgument(const QString& argument)
{
    // Inside the quotes a backslash escapes the four reserved characters; the value as a whole is
    // then a desktop-entry string, whose own escapes double every backslash and spell out the
    // control characters. "%" starts a field code anywhere in the line, so it is doubled.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    QString value;
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\': value += u"\\\\"_s; break;
        case u'\n': value += u"\\n"_s; break;
        case u'\t': value += u"\\t"_s; break;
        case u'\r': value += u"\\r"_s; break;
        case u'%': value += u"%%"_s; break;
        default: value += c;
        }
    }
    return u'"' + value + u'"';
}

// The enabled key is written out, so registering again over an entry that the desktop had switched
// off turns it back on.
QString LaunchAtLoginService::autostartEntry(const QString& executablePath)
{
    return u"[Desktop Entry]\nType=Application\nName=Lumaret\nExec="_s + execArgument(executablePath)
           + u"\nX-GNOME-Autostart-enabled=true\n"_s;
}

bool LaunchAtLoginService::autostartEntryIsEnabled(const QByteArray& contents)
{
    // A desktop entry's booleans are "true" and "false"; GLib, which the desktops read them with,
    // also takes "1" and "0". Anything else leaves the key's default.
    const auto boolean = [](QByteArrayView value) -> std::optional<bool> {
        if (value == "true" || value == "1")
            return true;
        if (value == "false" || value == "0")
            return false;
        return std::nullopt;
    };
    bool hidden = false;
    bool enabled = true;
    bool inMainGroup = false;
    const QByteArrayView text(contents);
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        // A last line without a newline still counts and runs to the end of the text.
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start).trimmed();
        // Moved on before the checks below, so that a skipped line cannot be read again.
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Keys before the first header, or under another group, say nothing about starting the
            // program and are passed over.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArrayView key = line.first(equals).trimmed();
        const std::optional<bool> value = boolean(line.sliced(equals + 1).trimmed());
        // An unreadable value changes nothing, so Hidden=maybe after Hidden=true leaves the entry
        // hidden.
        if (!value)
            continue;
        if (key == "Hidden")
            hidden = *value;
        else if (key == "X-GNOME-Autostart-enabled")
            enabled = *value;
    }
    return !hidden && enabled;
}

std::optional<QString> LaunchAtLoginService::locationProblemOf(const QString& executablePath)
{
    // Tested before the volume, so a build tree on a read-only volume is reported as a build
    // folder.
    if (const std::optional<QString> tree = buildTreeOf(executablePath))
        return buildFolderProblem + u' ' + *tree;
    const QStorageInfo volume(QFileInfo(executablePath).absolutePath());
    // A volume that cannot be identified does not block turning on; it has to be known to be
    // read-only.
    if (volume.isValid() && volume.isReadOnly())
        return u"read-only or removable volume"_s;
    return std::nullopt;
}

QString LaunchAtLoginService::locationMessage(const QString& problem)
{
    return problem.startsWith(buildFolderProblem) ? cannotRegisterMessage : removableDriveMessage;
}

LaunchAtLoginService::Backend LaunchAtLoginService::defaultBackend()
{
    return autostartBackend(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                + u"/autostart"_s,
                            QCoreApplication::applicationFilePath());
}

// The functions capture their paths by value, so the backend can be copied and can outlive the
// arguments.
LaunchAtLoginService::Backend LaunchAtLoginService::autostartBackend(const QString& autostartFolder,
                                                                     const QString& executablePath)
{
    const QString entry = autostartFolder + u"/app.zaravel.Lumaret.desktop"_s;
    Backend backend;
    backend.isRegistered = [entry] {
        QFile file(entry);
        // A missing, unreadable or oversized file reads as off. A file of exactly 65536 bytes is
        // still accepted.
        if (!QFileInfo(entry).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > largestAutostartEntry)
            return false;
        return autostartEntryIsEnabled(file.read(largestAutostartEntry));
    };
    backend.registerItem = [autostartFolder, entry, executablePath]() -> std::optional<QString> {
        if (!QDir().mkpath(autostartFolder))
            return u"The folder %1 could not be created."_s.arg(autostartFolder);
        // QSaveFile collects the bytes in a temporary file, so a return before the commit leaves
        // an existing entry as it was.
        QSaveFile file(entry);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = autostartEntry(executablePath).toUtf8();
        if (std::optional<QString> failure = SavedFile::write(file, bytes))
            return failure;
        return SavedFile::commit(file);
    };
    backend.unregisterItem = [entry]() -> std::optional<QString> {
        QFile file(entry);
        // An entry that is already gone counts as success, so turning off twice reports no
        // failure.
        if (!file.exists() || file.remove())
            return std::nullopt;
        return file.errorString();
    };
    backend.locationProblem = [executablePath] { return locationProblemOf(executablePath); };
    return backend;
}

LaunchAtLoginService::Backend LaunchAtLoginService::memoryBackend()
{
    // Held by a shared pointer so that the functions, and copies of the backend, see the same
    // flag.
    auto registered = std::make_shared<bool>(false);
    Backend backend;
    backend.isRegistered = [registered] { return *registered; };
    backend.registerItem = [registered]() -> std::optional<QString> {
        *registered = true;
        return std::nullopt;
    };
    backend.unregisterItem = [registered]() -> std::optional<QString> {
        *registered = false;
        return std::nullopt;
    };
    backend.locationProblem = [] { return std::optional<QString>(); };
    return backend;
}

LaunchAtLoginService::LaunchAtLoginService(QObject* parent) : LaunchAtLoginService(defaultBackend(), parent) {}

LaunchAtLoginService::LaunchAtLoginService(Backend backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
}

void LaunchAtLoginService::refresh()
{
    // A backend without this function counts as not registered.
    setState(m_backend.isRegistered && m_backend.isRegistered() ? State::on : State::off);
    // A message set while off survives a refresh that still finds off, and is cleared by one that
    // finds on.
    if (!m_messageState || *m_messageState != m_state)
        setMessage(std::nullopt, Remedy::none);
}

// Clears the old message, then tries the change. The location is checked only when turning on, so
// an entry can still be removed from a place where it could not be added.
void LaunchAtLoginService::setEnabled(bool enabled)
{
    setMessage(std::nullopt, Remedy::none);
    if (enabled && m_backend.locationProblem) {
        if (const std::optional<QString> problem = m_backend.locationProblem()) {
            setState(State::off);
            setMessage(locationMessage(*problem), Remedy::moveToApplications);
            Log::app().error(u"Launch at login refused: running from %1", Log::pub(*problem));
            return;
        }
    }
    const auto& change = enabled ? m_backend.registerItem : m_backend.unregisterItem;
    // An empty function becomes an ordinary failure with its own text.
    const std::optional<QString> failure =
        change ? change() : std::optional<QString>(u"The login item is not available."_s);
    if (!failure) {
        Log::app().notice(u"Launch at login set to %1", int(enabled));
        refresh();
        return;
    }
    Log::app().error(u"Launch at login change failed: %1", *failure);
    // Must come before setMessage, which records the current state with the message. In the other
    // order, a state change found here would wipe the new message at once.
    refresh();
    setMessage(u"Launch at Login could not be changed: "_s + *failure, Remedy::openLoginItems);
}

void LaunchAtLoginService::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void LaunchAtLoginService::setMessage(std::optional<QString> message, Remedy remedy)
{
    // No message means no recorded state; otherwise it is the state at this moment, so callers
    // settle the state first.
    const std::optional<State> messageState = message ? std::optional<State>(m_state) : std::nullopt;
    if (m_lastError == message && m_remedy == remedy && m_messageState == messageState)
        return;
    m_lastError = std::move(message);
    m_remedy = remedy;
    m_messageState = messageState;
    Q_EMIT messageChanged();
}
