/*
 * Gives a test a folder of its own under the temporary path, and throws when the folder or a file
 * in it cannot be made, so that a test does not go on without its data.
 */
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

namespace TestSupport {

TemporaryFolder::TemporaryFolder() : m_dir(QDir::tempPath() + QStringLiteral("/lumaret-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TemporaryFolder::write(const QString& relative, const QByteArray& bytes) const
{
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A folder that could not be made above shows up here as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
    return path;
}

QByteArray TemporaryFolder::read(const QString& relative) const
{
    QFile file(filePath(relative));
    // A file that cannot be opened reads as empty, just like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

}  // namespace TestSupport
