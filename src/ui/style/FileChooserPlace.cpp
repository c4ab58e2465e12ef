#include "ui/style/FileChooserPlace.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtWidgets/QFileDialog>

using namespace Qt::StringLiterals;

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

void FileChooserPlace::keepToolkitHistoryIn(const QString& folder)
{
    // The choosers open their settings as "QtProject" in the native format and the user's scope;
    // that format's user folder becomes `folder`. The INI format's folder, where the application's
    // own settings file is opened (the same file format on this system), is left as it is.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}

QString FileChooserPlace::toolkitHistoryFile(const QString& folder) { return QDir(folder).filePath(u"QtProject.conf"_s); }
