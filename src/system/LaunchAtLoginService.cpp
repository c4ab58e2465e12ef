#include "system/LaunchAtLoginService.h"

#include "support/Log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStorageInfo>

using namespace Qt::StringLiterals;

namespace {

const QString unstableLocationMessage =
    u"Lumaret is on a drive that can be disconnected, so macOS cannot count on finding it at login. "
    u"Move Lumaret to your Applications folder and open it from there."_s;

// A path inside a desktop entry's Exec line: quoted, with the characters the entry format reserves
// inside quotes escaped, and "%" doubled so that no field code is expanded.
QString quotedExec(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u"\\\\"_s;
        if (c == u'%')
            escaped += u'%';
        escaped += c;
    }
    return u"\""_s + escaped + u"\""_s;
}

}  // namespace

LaunchAtLoginService::Backend LaunchAtLoginService::defaultBackend()
{
    return autostartBackend(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                + u"/autostart"_s,
                            QCoreApplication::applicationFilePath());
}

LaunchAtLoginService::Backend LaunchAtLoginService::autostartBackend(const QString& autostartFolder,
                                                                     const QString& executablePath)
{
    const QString entry = autostartFolder + u"/app.zaravel.Lumaret.desktop"_s;
    Backend backend;
    backend.isRegistered = [entry] { return QFileInfo(entry).isFile(); };
    backend.registerItem = [autostartFolder, entry, executablePath]() -> std::optional<QString> {
        if (!QDir().mkpath(autostartFolder))
            return u"The folder %1 could not be created."_s.arg(autostartFolder);
        QSaveFile file(entry);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        const QString text = u"[Desktop Entry]\nType=Application\nName=Lumaret\nExec="_s
                             + quotedExec(executablePath) + u"\nX-GNOME-Autostart-enabled=true\n"_s;
        file.write(text.toUtf8());
        if (!file.commit())
            return file.errorString();
        return std::nullopt;
    };
    backend.unregisterItem = [entry]() -> std::optional<QString> {
        QFile file(entry);
        if (!file.exists() || file.remove())
            return std::nullopt;
        return file.errorString();
    };
    backend.locationProblem = [executablePath]() -> std::optional<QString> {
        const QStorageInfo volume(QFileInfo(executablePath).absolutePath());
        if (volume.isValid() && volume.isReadOnly())
            return u"read-only volume"_s;
        return std::nullopt;
    };
    return backend;
}

LaunchAtLoginService::LaunchAtLoginService(QObject* parent) : LaunchAtLoginService(defaultBackend(), parent) {}

LaunchAtLoginService::LaunchAtLoginService(Backend backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
}

void LaunchAtLoginService::refresh()
{
    setState(m_backend.isRegistered && m_backend.isRegistered() ? State::on : State::off);
    if (!m_messageState || *m_messageState != m_state)
        setMessage(std::nullopt, Remedy::none);
}

void LaunchAtLoginService::setEnabled(bool enabled)
{
    setMessage(std::nullopt, Remedy::none);
    if (enabled && m_backend.locationProblem) {
        if (const std::optional<QString> problem = m_backend.locationProblem()) {
            setState(State::off);
            setMessage(unstableLocationMessage, Remedy::moveToApplications);
            Log::app().error(u"Launch at login refused: running from %1", Log::pub(*problem));
            return;
        }
    }
    const auto& change = enabled ? m_backend.registerItem : m_backend.unregisterItem;
    const std::optional<QString> failure =
        change ? change() : std::optional<QString>(u"The login item is not available."_s);
    if (!failure) {
        Log::app().notice(u"Launch at login set to %1", int(enabled));
        refresh();
        return;
    }
    Log::app().error(u"Launch at login change failed: %1", *failure);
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
    const std::optional<State> messageState = message ? std::optional<State>(m_state) : std::nullopt;
    if (m_lastError == message && m_remedy == remedy && m_messageState == messageState)
        return;
    m_lastError = std::move(message);
    m_remedy = remedy;
    m_messageState = messageState;
    Q_EMIT messageChanged();
}
