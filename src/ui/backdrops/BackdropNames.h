#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

// The names of the user's own pictures as a person knows them: the name of the file each was added
// from ("beach.png"). The copies in the backdrops folder are named by identifiers
// ("custom-<UUID>.jpg"); the names are kept beside them in one file, names.json, a JSON object from
// identifier to name. That file is read as bytes from outside: its size is checked before it is
// read, and only entries of an identifier of the exact custom form with a name of plain text are
// kept. A file that cannot be read loses the names only: the pictures stay.
namespace BackdropNames {

// The names file's name inside the backdrops folder.
QString fileName();

// A names file larger than this is not read.
inline constexpr qint64 maximumFileBytes = 1024 * 1024;
// The longest name kept, in characters (a file name's longest on this system, in bytes).
inline constexpr qsizetype maximumNameCharacters = 255;

// `name` as it is kept and shown: control characters and line breaks become spaces, runs of white
// space one space, the marks that turn the direction of text go, at most maximumNameCharacters
// characters; empty when nothing is left.
QString cleaned(const QString& name);

// The valid entries of a names file's bytes: each key a custom identifier, each value a string that
// is non-empty once cleaned (kept cleaned). Anything else in the bytes is passed over; bytes that are
// no JSON object, or larger than maximumFileBytes, give no entries.
QMap<QString, QString> parse(const QByteArray& bytes);
// The bytes of a names file holding `names`.
QByteArray serialize(const QMap<QString, QString>& names);

// The names kept in `folder`: none when there is no names file or it is larger than
// maximumFileBytes, is no regular file or cannot be read.
QMap<QString, QString> load(const QString& folder);
// Writes `names` into `folder`, whole or not at all; no names removes the file, and names whose file
// would be larger than maximumFileBytes are not written. Returns nothing when that was done, else
// why not.
std::optional<QString> save(const QString& folder, const QMap<QString, QString>& names);

}  // namespace BackdropNames
