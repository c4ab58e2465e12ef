#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

#include <functional>

// Shows a file or folder selected in the desktop's file manager, through the file manager's service
// on the session bus (org.freedesktop.FileManager1, ShowItems). What counts is the answer, never a
// call or a program merely started: the service's reply to the call; on a desktop with no such
// service, the exit of the desktop's opener (xdg-open), which opens the folder that holds the item
// with its default handler. Any other failure is reported as one.
class FileManagerReveal final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { shown, folderOpened, failed };

    // `bus` is normally the session bus; `folderOpener` is the program that opens a folder with the
    // desktop's default handler, given the folder's path, exiting with 0 when it did.
    explicit FileManagerReveal(const QDBusConnection& bus, QString folderOpener = QStringLiteral("xdg-open"),
                               QObject* parent = nullptr);

    // Asks for `path` to be shown selected. `done` runs on this object's thread once the outcome is
    // known: never before this returns, and not at all once this object is gone.
    void reveal(const QString& path, std::function<void(Outcome)> done);

private:
    void openFolder(const QString& folder, std::function<void(Outcome)> done);

    QDBusConnection m_bus;
    QString m_folderOpener;
};
