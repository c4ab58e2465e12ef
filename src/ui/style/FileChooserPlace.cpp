#include "ui/style/FileChooserPlace.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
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

}  // namespace

FileChooserPlace::FileChooserPlace() { places().append(this); }

FileChooserPlace::~FileChooserPlace() { places().removeOne(this); }

QString FileChooserPlace::startFolder() const
{
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        return m_folder;
    return QDir::homePath();
}

void FileChooserPlace::apply(QFileDialog& dialog) const
{
    // Set after the dialog is made: a dialog made without a folder opens in the folder any Qt program
    // visited last, or in the application's working folder.
    dialog.setDirectory(startFolder());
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
