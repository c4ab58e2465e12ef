/*
 * Turns the kind of a failed document import into a sentence saying what went wrong and,
 * separately, into advice on what to do next. Both functions only read the values the error was
 * built with and switch over the same enum, so a new kind needs a case in each of them. An
 * unsupported type and a file over the limit put stored values into their message; the other texts
 * are fixed.
 */
#include "app/DocumentError.h"

#include "app/ByteCountFormatter.h"

using namespace Qt::StringLiterals;

QString DocumentError::message() const
{
    switch (m_kind) {
    case Kind::unsupportedType:
        // The extension is stored without its dot, so the dot is added here: "docx" gives “.docx”
        // files are not supported.
        return u"“."_s + m_extension + u"” files are not supported."_s;
    case Kind::fileTooLarge: {
        // Side by side, the two sizes never read alike while they differ.
        const auto [size, limit] = ByteCountFormatter::formatApart(m_sizeBytes, m_limitBytes);
        return u"This file is "_s + size + u"; the limit is "_s + limit + u"."_s;
    }
    case Kind::unreadable:
        return u"The file could not be read."_s;
    case Kind::emptyPDFText:
        return u"This PDF has no selectable text."_s;
    case Kind::extractionFailed:
        return u"Text could not be extracted from this file."_s;
    case Kind::damagedPDF:
        return u"This file could not be read as a PDF."_s;
    case Kind::lockedPDF:
        return u"This PDF is locked with a password."_s;
    case Kind::folder:
        return u"Folders can't be attached."_s;
    }
    // Reached only by a value outside the enum. With no default label, the compiler can warn when
    // a new kind has no case.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> DocumentError::suggestion() const
{
    switch (m_kind) {
    case Kind::unsupportedType:
        // Fixed text that follows no list in code, so a newly supported type has to be added here
        // by hand.
        return u"Supported types: .txt, .md, .rtf, and .pdf."_s;
    case Kind::fileTooLarge:
        return u"Try a smaller file or an excerpt."_s;
    case Kind::unreadable:
        return u"Check that the file exists and you have permission to read it."_s;
    case Kind::emptyPDFText:
        return u"Scanned PDFs need OCR, which is not supported yet. Try a text-based PDF."_s;
    case Kind::extractionFailed:
        return u"Try converting the file to plain text first."_s;
    case Kind::damagedPDF:
        return u"It may be damaged, or not a PDF at all. Open it in a PDF viewer to check, or try another copy."_s;
    case Kind::lockedPDF:
        return u"Open it in a PDF viewer with its password, save a copy without one, and add that copy."_s;
    case Kind::folder:
        return u"Attach a file from inside the folder instead."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
