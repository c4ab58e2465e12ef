#pragma once

#include <QtCore/QString>

#include <stdexcept>
#include <stop_token>

// Unpacks the runtime's release archive (a gzip-compressed tar) with libarchive, entry by entry,
// into a fresh folder. Every entry's name and link target is checked before anything is written:
// no absolute name, no "..", no link that points outside the folder.
namespace RuntimeArchive {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unpacks `archivePath` into `destination`, which must not exist yet. Throws Error when the archive
// is unreadable or holds an unsafe entry, and CancelledError when `stop` fires; either way nothing
// is left at `destination`.
void extract(const QString& archivePath, const QString& destination, std::stop_token stop = {});

}  // namespace RuntimeArchive
