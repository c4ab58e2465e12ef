#include "platform/filemanager/FileManagerReveal.h"

#include "support/Log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Whether the call failed because no file manager offers the service on this bus: none is there
// (or could be started for it), or the bus is gone.
bool isServiceMissing(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:  // the bus went away meanwhile
        return true;
    default:
        // A service file names a file manager that could not be started.
        return error.name() == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s
            || error.name().startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
    }
}

}  // namespace

FileManagerReveal::FileManagerReveal(const QDBusConnection& bus, QString folderOpener, QObject* parent)
    : QObject(parent), m_bus(bus), m_folderOpener(std::move(folderOpener))
{
}

void FileManagerReveal::reveal(const QString& path, std::function<void(Outcome)> done)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
                                                       u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // The item's address and no startup id: the file manager raises its own window.
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded())} << QString();
    if (!m_bus.isConnected()) {
        // No session bus, so no file manager service either; the answer still comes only once
        // control is back in the event loop.
        QMetaObject::invokeMethod(
            this, [this, folder, done = std::move(done)] { openFolder(folder, done); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder, done = std::move(done)] {
        watcher->deleteLater();
        if (!watcher->isError()) {
            done(Outcome::shown);
            return;
        }
        const QDBusError error = watcher->error();
        if (isServiceMissing(error)) {
            openFolder(folder, done);
            return;
        }
        Log::app().error(u"The file manager could not show the item: %1"_s, Log::pub(error.name()));
        done(Outcome::failed);
    });
}

void FileManagerReveal::openFolder(const QString& folder, std::function<void(Outcome)> done)
{
    // The opener may run the folder's handler in its own place and end only when that ends: the
    // process is not this object's child, so that closing the asker never ends the window it opened.
    auto* opener = new QProcess();
    opener->setProgram(m_folderOpener);
    opener->setArguments({folder});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    const auto settle = [opener, self = QPointer(this), done = std::move(done),
                         settled = std::make_shared<bool>(false)](bool opened) {
        if (std::exchange(*settled, true))
            return;
        opener->deleteLater();
        if (!opened)
            Log::app().error(u"No file manager service, and the folder could not be opened"_s);
        if (self)
            done(opened ? Outcome::folderOpened : Outcome::failed);
    };
    connect(opener, &QProcess::finished, opener, [settle](int exitCode, QProcess::ExitStatus status) {
        settle(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(opener, &QProcess::errorOccurred, opener, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    opener->start();
}
