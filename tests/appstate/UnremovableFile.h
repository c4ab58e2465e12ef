#pragma once

#include <QtCore/QString>

namespace TestSupport {

// Makes an existing file impossible to remove for as long as this object lives: immutable when the
// file system and the process allow it (as root), else inside a folder without write permission
// (as any other user). `isInEffect` says whether either worked.
class UnremovableFile {
public:
    explicit UnremovableFile(QString path);
    ~UnremovableFile();
    UnremovableFile(const UnremovableFile&) = delete;
    UnremovableFile& operator=(const UnremovableFile&) = delete;

    bool isInEffect() const { return m_immutable || m_folderLocked; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_folderLocked = false;
};

}  // namespace TestSupport
