#pragma once

#include <QtCore/QString>

#include <stdexcept>
#include <stop_token>

// Unpacks the runtime's release archive (a gzip-compressed tar; zstd too when the system's
// libarchive reads it in process) with libarchive, entry by entry, into a fresh folder. Every
// entry's name and link target is checked before anything is written: no absolute name, no "..",
// no control character in a name, no name that is not UTF-8 text, no link that points outside the
// folder, no device, fifo or socket. Files get mode 0755 (when the
// archive marks them executable) or 0644, folders 0755; no setuid, setgid or sticky bit survives.
namespace RuntimeArchive {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one archive may unpack to at most.
struct Limits {
    // Bytes of all files together (a sparse file counts with its full length).
    qint64 maximumBytes = 16LL << 30;
    // Entries of any kind.
    int maximumEntries = 100'000;
};

// Unpacks `archivePath` into `destination`, which must not exist yet (its parent folders are
// created when missing). Throws Error when the archive is unreadable, holds an unsafe entry or
// exceeds `limits`, and CancelledError when `stop` fires; either way nothing is left at
// `destination`.
void extract(const QString& archivePath, const QString& destination, std::stop_token stop = {},
             const Limits& limits = {});

}  // namespace RuntimeArchive
