#pragma once

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

namespace TestSupport {

// A private folder that exists for one test and is removed with everything in it afterwards.
class TemporaryFolder {
public:
    TemporaryFolder();
    QString path() const { return m_dir.path(); }
    // The absolute path of `relative` inside the folder.
    QString filePath(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes `bytes` to `relative`, creating folders on the way; returns the absolute path.
    QString write(const QString& relative, const QByteArray& bytes) const;
    QByteArray read(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

}  // namespace TestSupport
