#include "ui/style/FileChooserPlace.h"

#include "ui/style/WindowFront.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtWidgets/QFileDialog>

using namespace Qt::StringLiterals;

namespace {

// The places alive, in the order they were made.
QList<FileChooserPlace*>& places()
{
    static QList<FileChooserPlace*> all;
    return all;
}

// The choosers made or tracked here that are still alive.
QList<QPointer<QFileDialog>>& choosers()
{
    static QList<QPointer<QFileDialog>> all;
    return all;
}

}  // namespace

FileChooserPlace::FileChooserPlace() { places().append(this); }

FileChooserPlace::~FileChooserPlace() { places().removeOne(this); }

QString FileChooserPlace::startFolder() const
{
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        return m_folder;
    return QDir::homePath();
}

QFileDialog* FileChooserPlace::makeChooser(QWidget* parent) const
{
    prepareToolkit();
    auto* chooser = new QFileDialog(parent, {}, startFolder());
    track(*chooser);
    // Closed, the chooser hands the keyboard back to the window it was opened from: the window
    // manager may focus another window, or none, when it goes, which leaves that window inactive for
    // the keyboard and for a screen reader until it is shown again.
    if (QWidget* owner = parent ? parent->window() : nullptr) {
        QObject::connect(chooser, &QDialog::finished, owner, [owner] {
            if (owner->isVisible())
                WindowFront::activate(*owner);
        });
    }
    return chooser;
}

void FileChooserPlace::track(QFileDialog& chooser)
{
    QList<QPointer<QFileDialog>>& all = choosers();
    all.removeIf([](const QPointer<QFileDialog>& tracked) { return tracked.isNull(); });
    all.append(&chooser);
}

void FileChooserPlace::remember(const QString& chosenFile)
{
    if (chosenFile.isEmpty())
        return;
    m_folder = QFileInfo(chosenFile).absolutePath();
}

void FileChooserPlace::forget() { m_folder.clear(); }

void FileChooserPlace::forgetEveryPlace()
{
    for (FileChooserPlace* place : std::as_const(places()))
        place->forget();
    // A chooser still open would write the folders it visited back into the history as it goes
    // (the toolkit saves them when a chooser is destroyed, after this has run). Each is closed as
    // cancelled, and the history goes again once it has gone.
    const QList<QPointer<QFileDialog>> open = choosers();
    for (const QPointer<QFileDialog>& tracked : open) {
        QFileDialog* chooser = tracked.data();
        if (chooser == nullptr)
            continue;
        QObject::connect(chooser, &QObject::destroyed, [] { forgetToolkitFolder(); });
        if (chooser->isVisible())
            chooser->reject();
    }
    forgetToolkitFolder();
}

namespace {

struct ToolkitHistory {
    QString folder;
    bool applied = false;
};

ToolkitHistory& toolkitHistory()
{
    static ToolkitHistory history;
    return history;
}

}  // namespace

void FileChooserPlace::forgetToolkitFolder()
{
    // The toolkit keeps the last folder any chooser entered for the whole process, with no way to
    // clear it but a chooser entering another folder: a chooser made in the home folder, never
    // shown, does that. Once gone it writes its history file, which Delete All had just removed,
    // as a chooser that was still open did: that file goes again, with what its writer left.
    const ToolkitHistory& history = toolkitHistory();
    prepareToolkit();
    // No window is made while the application ends (a chooser gone then leaves only its file).
    if (!QCoreApplication::closingDown()) {
        QFileDialog resetter(nullptr, {}, QDir::homePath());
        resetter.setAttribute(Qt::WA_DontShowOnScreen);
        resetter.setDirectory(QDir::homePath());
    }
    if (history.folder.isEmpty())
        return;
    const QString file = toolkitHistoryFile(history.folder);
    const QFileInfo info(file);
    const QStringList names =
        info.dir().entryList({info.fileName() + u'*'}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        QFile::remove(info.dir().filePath(name));
}

void FileChooserPlace::keepToolkitHistoryIn(const QString& folder)
{
    toolkitHistory() = {folder, false};
}

void FileChooserPlace::prepareToolkit()
{
    ToolkitHistory& history = toolkitHistory();
    if (history.folder.isEmpty() || history.applied)
        return;
    // The choosers open their settings as "QtProject" in the native format and the user's scope.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, history.folder);
    history.applied = true;
}

QString FileChooserPlace::toolkitHistoryFile(const QString& folder) { return QDir(folder).filePath(u"QtProject.conf"_s); }
