#pragma once

#include <QtCore/QString>

#include <stdexcept>

// A file that could not be written: the file system's description of why.
class FileWriteError final : public std::runtime_error {
public:
    explicit FileWriteError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }

    const QString& description() const { return m_description; }

private:
    QString m_description;
};
