#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>

class QSaveFile;

// Writing a QSaveFile and ending it so that its name never holds a cut file.
namespace SavedFile {

// Writes `bytes` into `file`. Returns nothing when every byte was taken, else why not ("No space left
// on device"). QFileDevice gives no words of its own for a write the disk cut short (some bytes
// written, then none), only "Unknown error": the system's error of the write that stopped is said.
[[nodiscard]] std::optional<QString> write(QSaveFile& file, QByteArrayView bytes);

// Writes out what `file` still buffers, has the system put every byte on the disk, and only then
// puts the file under its name in place of the earlier one. Returns nothing when that happened, else
// why not ("No space left on device"); then the earlier file is left as it was and the new bytes go.
//
// QSaveFile::commit() alone keeps small writes in its buffer and replaces the earlier file even when
// writing that buffer out fails, so a full disk left an empty or cut file under the name.
[[nodiscard]] std::optional<QString> commit(QSaveFile& file);

}  // namespace SavedFile
