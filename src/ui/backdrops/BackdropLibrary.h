#pragma once

#include "ui/backdrops/BackdropImageCache.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <optional>

// The pictures of the Gallery appearance: ten built-in pictures that ship as resources, and the
// user's own images in the backdrops folder (<data>/Zaravel/Backdrops), with a small cache of
// decoded pictures and a memo of the folder's listing.
//
// An identifier is one of the built-in identifiers (two lower-case words joined by a hyphen) or
// "custom-<UUID>.jpg" with the UUID in upper case, the name of the user's file. Identifiers are
// checked against these exact forms before any path is made from them, so no identifier can name
// a file outside the folder. Main thread only.
class BackdropLibrary final {
public:
    explicit BackdropLibrary(QString folder);

    // The process's library for `folder`: one per folder, made on first use, so every view of the
    // same folder shares one cache and one listing.
    static BackdropLibrary& forFolder(const QString& folder);
    // The backdrops folder under a data folder: <applicationSupport>/Zaravel/Backdrops.
    static QString folderIn(const QString& applicationSupport);

    // The ten built-in identifiers in rotation order.
    static const QStringList& builtInBackdropIDs();
    static bool isBuiltInIdentifier(const QString& identifier);
    // Whether `identifier` is exactly "custom-" + an upper-case UUID + ".jpg".
    static bool isCustomIdentifier(const QString& identifier);
    // The longest side of an imported picture, in pixels.
    static constexpr int maxImportSide = 2400;
    // The size an image of `source` pixels is imported at: the longer side at most 2,400 pixels,
    // proportions kept, never enlarged, at least 1 pixel per side.
    static QSize importedSize(QSize source);

    // The backdrops folder; not created here.
    const QString& locateBackdropsFolder() const { return m_folder; }

    // The picture for `identifier`, through the cache; nothing for an identifier of no known form,
    // a missing file (also one decoded before, which then leaves the cache) or one that does not
    // decode.
    std::optional<QImage> loadBackdropImage(const QString& identifier);
    // The identifiers of the user's images in the folder, sorted; read once and kept until an
    // import or a removal through this library, or until the folder is gone (Delete All Local Data
    // removes it). An unreadable or missing folder lists as empty.
    const QStringList& listCustomBackdrops();
    // The names a person reads for the user's images, by identifier, one for each of
    // listCustomBackdrops(): the name of the file it was added from (see BackdropNames), else "Your
    // picture N" (N its place in that list, from 1). A name that a picture earlier in the list
    // already has is followed by how many have had it ("beach.png (2)"), so no two are the same.
    QHash<QString, QString> customBackdropNames();
    // The rotation's pool: the built-in identifiers followed by the user's.
    QStringList rotationPool();
    // Reads the image at `filePath`, scales it to importedSize(), encodes it as JPEG (quality 80)
    // and writes it into the folder (created when missing) under a new identifier, which it
    // returns. Throws BackdropImportError; on every failure nothing is written.
    QString importCustomBackdrop(const QString& filePath);
    // The two halves of an import: the decoding, scaling and encoding (pure, safe on a worker
    // thread; throws BackdropImportError), and the writing of the encoded picture into the folder,
    // with the name of the file it came from (`originalName`, a file name without its folder) kept
    // beside it. The picture is stored whether or not its name could be kept.
    static QByteArray encodeImport(const QString& filePath);
    QString storeImport(const QByteArray& encoded, const QString& originalName = {});
    // Deletes the user's image `identifier` and its name; built-in identifiers and anything not of
    // the custom form are ignored. Nothing when the picture is gone from the folder (or never was
    // there); else the system's words for why it could not be deleted: it stays, listed and named.
    std::optional<QString> removeCustomBackdrop(const QString& identifier);

    BackdropImageCache& cache() { return m_cache; }

private:
    // The file behind an identifier, when it exists.
    std::optional<QString> fileOf(const QString& identifier) const;
    // Keeps `name` for `identifier` (none: forgets it), with the names of the pictures still in the
    // folder; a failure to write loses the name only.
    void keepName(const QString& identifier, const QString& name);

    QString m_folder;
    BackdropImageCache m_cache;
    std::optional<QStringList> m_customs;
    // The names file's entries, read with the listing and forgotten with it.
    std::optional<QMap<QString, QString>> m_names;
};
