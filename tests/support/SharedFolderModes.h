#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TestSupport {

// The permission bits of the folders a test program shares with every other program of the machine
// or of the user: the shared temporary folders, the home folder and the user's XDG folders, as they
// were when made. A test changes nothing outside its own temporary folders (the suite runs as root
// in CI, where narrowing the shared temporary folder locks every other user out of it); the test
// programs check at their end that none of these changed. Folders below them (each program's own
// temporary folders) are not looked at, so programs running side by side do not disturb the check.
class SharedFolderModes {
public:
    SharedFolderModes();

    // One line per folder whose mode is no longer what it was ("/tmp: 1777 became 0700"), also for
    // a folder that has gone; empty when every folder kept its mode.
    QStringList changes() const;

private:
    struct Folder {
        QString path;
        unsigned mode;
    };
    QList<Folder> m_folders;
};

// Prints the changes to the error stream and gives the exit status of the program: `status`, or 1
// when `status` was 0 and a shared folder's mode changed.
int failOnChangedModes(const SharedFolderModes& modes, int status);

}  // namespace TestSupport
