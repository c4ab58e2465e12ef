#pragma once

#include "app/UserPresentableError.h"

#include <cstdint>
#include <utility>

// A failure of importing a document. Not retryable, and deliberately not equality comparable.
class DocumentError final : public UserPresentableError {
public:
    // `unreadable` is a file that cannot be opened; `damagedPDF` a PDF that opens but is not one the
    // reader can take (damaged, or not a PDF at all); `lockedPDF` a PDF that needs a password;
    // `folder` a folder given where a file was expected (dropped on the window, say).
    enum class Kind {
        unsupportedType,
        fileTooLarge,
        unreadable,
        emptyPDFText,
        extractionFailed,
        damagedPDF,
        lockedPDF,
        folder
    };

    // `extension` is the file's extension without the dot, as found on the file.
    static DocumentError unsupportedType(QString extension)
    {
        DocumentError error(Kind::unsupportedType);
        error.m_extension = std::move(extension);
        return error;
    }
    static DocumentError fileTooLarge(std::int64_t sizeBytes, std::int64_t limitBytes)
    {
        DocumentError error(Kind::fileTooLarge);
        error.m_sizeBytes = sizeBytes;
        error.m_limitBytes = limitBytes;
        return error;
    }
    static DocumentError unreadable() { return DocumentError(Kind::unreadable); }
    static DocumentError emptyPDFText() { return DocumentError(Kind::emptyPDFText); }
    static DocumentError extractionFailed() { return DocumentError(Kind::extractionFailed); }
    static DocumentError damagedPDF() { return DocumentError(Kind::damagedPDF); }
    static DocumentError lockedPDF() { return DocumentError(Kind::lockedPDF); }
    static DocumentError folder() { return DocumentError(Kind::folder); }

    Kind kind() const { return m_kind; }
    // Empty unless the case is unsupportedType.
    const QString& extension() const { return m_extension; }
    // Zero unless the case is fileTooLarge.
    std::int64_t sizeBytes() const { return m_sizeBytes; }
    std::int64_t limitBytes() const { return m_limitBytes; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    explicit DocumentError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_extension;
    std::int64_t m_sizeBytes = 0;
    std::int64_t m_limitBytes = 0;
};
