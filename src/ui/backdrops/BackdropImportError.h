#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>

// Why an image could not be imported as a backdrop. Nothing was written in any case.
class BackdropImportError final : public UserPresentableError {
public:
    enum class Kind {
        fileReadCorruptFile,  // the file is not a readable image
        fileWriteUnknown,     // the scaled picture could not be made or encoded
        folderNotCreated,     // the backdrops folder could not be created
        writeFailed,          // the picture could not be written into the folder
    };

    BackdropImportError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    // The system's reason, where there is one.
    const QString& detail() const { return m_detail; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    Kind m_kind;
    QString m_detail;
};
