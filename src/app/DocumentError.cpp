#include "app/DocumentError.h"

#include "app/ByteCountFormatter.h"

using namespace Qt::StringLiterals;

QString DocumentError::message() const
{
    switch (m_kind) {
    case Kind::unsupportedType:
        return u"“."_s + m_extension + u"” files are not supported."_s;
    case Kind::fileTooLarge:
        return u"This file is "_s + ByteCountFormatter::format(m_sizeBytes) + u"; the limit is "_s +
               ByteCountFormatter::format(m_limitBytes) + u"."_s;
    case Kind::unreadable:
        return u"The file could not be read."_s;
    case Kind::emptyPDFText:
        return u"This PDF has no selectable text."_s;
    case Kind::extractionFailed:
        return u"Text could not be extracted from this file."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> DocumentError::suggestion() const
{
    switch (m_kind) {
    case Kind::unsupportedType:
        return u"Supported types: .txt, .md, .rtf, and .pdf."_s;
    case Kind::fileTooLarge:
        return u"Try a smaller file or an excerpt."_s;
    case Kind::unreadable:
        return u"Check that the file exists and you have permission to read it."_s;
    case Kind::emptyPDFText:
        return u"Scanned PDFs need OCR, which is not supported yet. Try a text-based PDF."_s;
    case Kind::extractionFailed:
        return u"Try converting the file to plain text first."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
