/*
 * Turns the kind of a failed import into the sentence shown and a hint on what to do next.
 */
#include "ui/backdrops/BackdropImportError.h"

using namespace Qt::StringLiterals;

QString BackdropImportError::message() const
{
    switch (m_kind) {
    case Kind::fileReadCorruptFile:
        return u"The file could not be opened as a picture."_s;
    case Kind::fileWriteUnknown:
        return u"The picture could not be prepared as a backdrop."_s;
    case Kind::folderNotCreated:
        return u"The backdrops folder could not be created."_s;
    case Kind::writeFailed:
        return u"The picture could not be saved."_s;
    }
    // Reaching this is undefined behaviour, so a new kind needs its own case above.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> BackdropImportError::suggestion() const
{
    switch (m_kind) {
    case Kind::fileReadCorruptFile:
        return u"Choose a PNG or JPEG image."_s;
    case Kind::fileWriteUnknown:
        return u"Try another picture."_s;
    case Kind::folderNotCreated:
    case Kind::writeFailed:
        // For these two kinds a detail given at the throw replaces the general hint; the other
        // kinds ignore it.
        if (m_detail.isEmpty())
            return u"Check that there is free space in your home folder."_s;
        return m_detail;
    }
    return std::nullopt;
}
