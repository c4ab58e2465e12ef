/*
 * Turns a list of entry descriptions into the bytes of a tar archive without touching the disk.
 * The small helpers fill in an entry's kind and usual permissions, and build passes the entries in
 * list order to libarchive, whose output a callback appends to one byte array. runtimeEntries
 * supplies a ready list for build, to which a test can add its own entries. Duplicates and odd
 * orders are kept as given.
 */
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Builds small tar archives in memory with libarchive's writer, so a test can serve or unpack
// exactly the entries it needs, unsafe ones included (the writer stores names as given).
namespace TestArchive {

enum class Kind { file, folder, symlink, hardLink, fifo, characterDevice };

// Which fields count depends on the kind: build reads content for files alone and target for the
// two kinds of link, and ignores them elsewhere.
struct Entry {
    QByteArray name;
    Kind kind = Kind::file;
    QByteArray content;  // files
    QByteArray target;   // links
    int mode = 0644;     // permission bits, special bits included
};

inline Entry file(QByteArray name, QByteArray content, int mode = 0644)
{
    return {std::move(name), Kind::file, std::move(content), {}, mode};
}
inline Entry folder(QByteArray name, int mode = 0755) { return {std::move(name), Kind::folder, {}, {}, mode}; }
inline Entry symlink(QByteArray name, QByteArray target) { return {std::move(name), Kind::symlink, {}, std::move(target), 0777}; }
inline Entry hardLink(QByteArray name, QByteArray target) { return {std::move(name), Kind::hardLink, {}, std::move(target), 0644}; }
inline Entry special(QByteArray name, Kind kind) { return {std::move(name), kind, {}, {}, 0644}; }

enum class Compression { gzip, zstd, none };

// The archive of `entries`, in order; throws when libarchive cannot write the compression (zstd on
// a system built without it).
inline QByteArray build(const QList<Entry>& entries, Compression compression = Compression::gzip)
{
    QByteArray bytes;
    struct archive* writer = archive_write_new();
    // Frees the writer before throwing, as nothing else owns it. An entry that is still allocated
    // has to be freed by the caller first.
    const auto fail = [&writer](const char* what) {
        archive_write_free(writer);
        throw std::runtime_error(what);
    };
    archive_write_set_format_pax_restricted(writer);
    // Stays at this value for Compression::none, which adds no filter and so passes the check
    // below.
    int filter = ARCHIVE_OK;
    if (compression == Compression::gzip)
        filter = archive_write_add_filter_gzip(writer);
    else if (compression == Compression::zstd)
        filter = archive_write_add_filter_zstd(writer);
    // A warning counts as a failure too, such as libarchive's notice that it would fall back on an
    // external program.
    if (filter != ARCHIVE_OK)
        fail("compression not available");
    // Stops libarchive from padding the last block to its full size.
    archive_write_set_bytes_in_last_block(writer, 1);
    // Captures nothing, so it converts to the plain function pointer libarchive takes; the byte
    // array arrives through the context. Returning the full size tells libarchive that everything
    // was consumed.
    const auto write = [](struct archive*, void* context, const void* data, size_t size) -> la_ssize_t {
        static_cast<QByteArray*>(context)->append(static_cast<const char*>(data), qsizetype(size));
        return la_ssize_t(size);
    };
    if (archive_write_open(writer, &bytes, nullptr, write, nullptr) != ARCHIVE_OK)
        fail("cannot open the archive writer");
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        // A fixed time keeps the tar headers the same from run to run.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
        case Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header carries the size and is written ahead of the content, so it must be
            // known here.
            archive_entry_set_size(entry, e.content.size());
            break;
        case Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.constData());
            break;
        case Kind::hardLink:
            // A hard link is a regular file with a link target; it has no content of its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.constData());
            break;
        case Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case Kind::characterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // Major 1, minor 3 is the null device on Linux.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        // libarchive's codes are negative and fall with severity, so this accepts warnings and
        // throws on real failures.
        if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
            archive_entry_free(entry);
            fail("cannot write an entry");
        }
        if (e.kind == Kind::file && !e.content.isEmpty())
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    // Writes the end of the archive and flushes the compressor, so the bytes are complete only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// The runtime's release as the download expects it: the executable at "bin/ollama" with a library
// beside it, and `extra` entries after them.
inline QList<Entry> runtimeEntries(const QByteArray& executable, const QList<Entry>& extra = {})
{
    // Each file comes after its folder and the symlink after the file it names. The link's target
    // is relative to the link's own folder.
    QList<Entry> entries{folder("./"),
                         folder("./bin/"),
                         file("./bin/ollama", executable, 0755),
                         folder("./lib/ollama/"),
                         file("./lib/ollama/libggml.so.1.0", "library bytes"),
                         symlink("./lib/ollama/libggml.so", "libggml.so.1.0")};
    entries.append(extra);
    return entries;
}

}  // namespace TestArchive
