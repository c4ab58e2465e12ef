#include "localai/RuntimeArchive.h"

#include "support/Cancellation.h"
#include "support/Log.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace RuntimeArchive {
namespace {

// How much of the archive file libarchive reads at a time.
constexpr std::size_t readBlockBytes = 64 * 1024;
// Names in error messages (they go to the setup log) are cut to this many characters.
constexpr qsizetype shownNameLength = 160;

// A name from the archive as it may appear in a message: control characters escaped, cut short.
QString shown(const QByteArray& name)
{
    QString text = Log::escapedControls(QString::fromUtf8(name));
    if (text.size() > shownNameLength)
        text = text.left(shownNameLength) + u"…"_s;
    return u"\""_s + text + u"\""_s;
}

[[noreturn]] void refuse(const QString& why) { throw Error(why.toStdString()); }

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether the system's libarchive reads a filter inside this process. Registering a filter that the
// library was built without falls back to an external program (ARCHIVE_WARN), which is not wanted,
// so the answer is found on a throwaway reader.
bool readsInProcess(int (*support)(struct archive*))
{
    struct archive* probe = archive_read_new();
    const int result = support(probe);
    archive_read_free(probe);
    return result == ARCHIVE_OK;
}

struct ReaderDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

struct FileCloser {
    int fd = -1;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString readerError(struct archive* reader)
{
    const char* text = archive_error_string(reader);
    return text ? QString::fromUtf8(text) : u"the archive could not be read"_s;
}

// An entry's name or link target as bytes; libarchive gives the local form or, failing that, UTF-8.
QByteArray entryText(const char* local, const char* utf8)
{
    if (local)
        return QByteArray(local);
    if (utf8)
        return QByteArray(utf8);
    return {};
}

// The components of a relative name: empty and "." components dropped. Nothing for a name that is
// absolute or holds a ".." component.
std::optional<QList<QByteArray>> relativeComponents(const QByteArray& name)
{
    if (name.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> parts;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        parts.append(part);
    }
    return parts;
}

QByteArray joined(const QList<QByteArray>& parts) { return parts.join('/'); }

// A symbolic link kept until every file and folder has been written.
struct PendingLink {
    QList<QByteArray> path;
    QByteArray target;
};

class Extraction {
public:
    Extraction(const QString& destination, std::stop_token stop, const Limits& limits)
        : m_root(QFile::encodeName(destination)), m_stop(std::move(stop)), m_limits(limits)
    {
    }

    void run(struct archive* reader)
    {
        struct archive_entry* entry = nullptr;
        for (;;) {
            throwIfStopRequested(m_stop);
            const int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                refuse(u"unreadable archive: "_s + readerError(reader));
            if (++m_entries > m_limits.maximumEntries)
                refuse(u"more than %1 entries"_s.arg(m_limits.maximumEntries));
            unpackEntry(reader, entry);
        }
        createLinks();
    }

private:
    QByteArray pathOf(const QList<QByteArray>& parts) const
    {
        return parts.isEmpty() ? m_root : m_root + '/' + joined(parts);
    }

    void unpackEntry(struct archive* reader, struct archive_entry* entry)
    {
        const QByteArray name = entryText(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
        if (name.isEmpty())
            refuse(u"an entry without a name"_s);
        const std::optional<QList<QByteArray>> parts = relativeComponents(name);
        if (!parts)
            refuse(u"the entry %1 names a place outside the folder"_s.arg(shown(name)));

        const QByteArray hardLink = entryText(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
        const mode_t type = archive_entry_filetype(entry);
        if (parts->isEmpty()) {
            // "./": the folder itself, which already exists.
            if (type == AE_IFDIR && hardLink.isEmpty())
                return;
            refuse(u"the entry %1 is not a file name"_s.arg(shown(name)));
        }
        if (!hardLink.isEmpty()) {
            unpackHardLink(*parts, name, hardLink);
            return;
        }
        switch (type) {
        case AE_IFDIR:
            makeFolders(*parts, parts->size());
            return;
        case AE_IFREG:
            unpackFile(reader, entry, *parts);
            return;
        case AE_IFLNK: {
            const QByteArray target = entryText(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry));
            if (target.isEmpty())
                refuse(u"the link %1 has no target"_s.arg(shown(name)));
            if (target.startsWith('/'))
                refuse(u"the link %1 points to an absolute place"_s.arg(shown(name)));
            m_links.append({*parts, target});
            m_linkNames.insert(joined(*parts));
            return;
        }
        default:
            refuse(u"the entry %1 is a device, fifo or socket"_s.arg(shown(name)));
        }
    }

    // Creates the first `count` components of `parts` as folders (mode 0755); a component that
    // exists must be a real folder.
    void makeFolders(const QList<QByteArray>& parts, qsizetype count)
    {
        QByteArray path = m_root;
        for (qsizetype i = 0; i < count; ++i) {
            path += '/' + parts[i];
            if (::mkdir(path.constData(), 0755) == 0) {
                if (::chmod(path.constData(), 0755) != 0)
                    refuse(u"a folder could not be prepared: "_s + systemError(errno));
                continue;
            }
            const int error = errno;
            struct stat status {};
            if (error != EEXIST || ::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
                refuse(u"the folder %1 could not be created: %2"_s.arg(shown(joined(parts.mid(0, i + 1))),
                                                                       systemError(error)));
        }
    }

    void unpackFile(struct archive* reader, struct archive_entry* entry, const QList<QByteArray>& parts)
    {
        makeFolders(parts, parts.size() - 1);
        const QByteArray path = pathOf(parts);
        FileCloser file{::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0)
            refuse(u"the file %1 could not be created: %2"_s.arg(shown(joined(parts)), systemError(errno)));

        qint64 length = 0;  // the file's length so far, holes of a sparse file included
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            throwIfStopRequested(m_stop);
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                refuse(u"unreadable archive: "_s + readerError(reader));
            if (offset < 0 || qint64(size) > std::numeric_limits<qint64>::max() - offset)
                refuse(u"the file %1 has a malformed block"_s.arg(shown(joined(parts))));
            growTo(length, offset + qint64(size), parts);
            writeAll(file.fd, static_cast<const char*>(block), size, offset, parts);
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > length) {
            // A sparse file may end in a hole.
            growTo(length, archive_entry_size(entry), parts);
            if (::ftruncate(file.fd, length) != 0)
                refuse(u"the file %1 could not be written: %2"_s.arg(shown(joined(parts)), systemError(errno)));
        }
        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        if (::fchmod(file.fd, executable ? 0755 : 0644) != 0)
            refuse(u"the file %1 could not be prepared: %2"_s.arg(shown(joined(parts)), systemError(errno)));
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0)
            refuse(u"the file %1 could not be written: %2"_s.arg(shown(joined(parts)), systemError(errno)));
        m_files.insert(joined(parts));
    }

    // Counts a file's growth from `length` to `end` against the size limit.
    void growTo(qint64& length, qint64 end, const QList<QByteArray>& parts)
    {
        if (end <= length)
            return;
        const qint64 growth = end - length;
        if (growth > m_limits.maximumBytes - m_bytes)
            refuse(u"the archive unpacks to more than %1 bytes (at %2)"_s.arg(m_limits.maximumBytes)
                       .arg(shown(joined(parts))));
        m_bytes += growth;
        length = end;
    }

    void writeAll(int fd, const char* data, std::size_t size, qint64 offset, const QList<QByteArray>& parts)
    {
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                refuse(u"the file %1 could not be written: %2"_s.arg(shown(joined(parts)),
                                                                      systemError(written < 0 ? errno : ENOSPC)));
            data += written;
            size -= std::size_t(written);
            offset += written;
        }
    }

    // A hard link may only name a regular file this archive has already written.
    void unpackHardLink(const QList<QByteArray>& parts, const QByteArray& name, const QByteArray& target)
    {
        const std::optional<QList<QByteArray>> targetParts = relativeComponents(target);
        if (!targetParts || targetParts->isEmpty())
            refuse(u"the hard link %1 points outside the folder"_s.arg(shown(name)));
        if (!m_files.contains(joined(*targetParts)))
            refuse(u"the hard link %1 points to no file of the archive"_s.arg(shown(name)));
        makeFolders(parts, parts.size() - 1);
        if (::linkat(AT_FDCWD, pathOf(*targetParts).constData(), AT_FDCWD, pathOf(parts).constData(), 0) != 0)
            refuse(u"the hard link %1 could not be created: %2"_s.arg(shown(name), systemError(errno)));
        m_files.insert(joined(parts));
    }

    // Symbolic links are made last, once every name of the archive is known, so that no file is ever
    // written through one. A link's target is followed name by name from the link's folder: it must
    // stay inside the folder, and it may not pass through another link of the archive (which could
    // lead elsewhere once followed); ending on one is fine, as that link is checked in turn.
    void createLinks()
    {
        for (const PendingLink& link : std::as_const(m_links)) {
            throwIfStopRequested(m_stop);
            const QByteArray name = joined(link.path);
            for (qsizetype i = 1; i < link.path.size(); ++i) {
                if (m_linkNames.contains(joined(link.path.mid(0, i))))
                    refuse(u"the link %1 lies inside another link"_s.arg(shown(name)));
            }
            QList<QByteArray> place = link.path.mid(0, link.path.size() - 1);
            const QList<QByteArray> steps = link.target.split('/');
            for (qsizetype i = 0; i < steps.size(); ++i) {
                const QByteArray& step = steps[i];
                if (step.isEmpty() || step == ".")
                    continue;
                if (step == "..") {
                    if (place.isEmpty())
                        refuse(u"the link %1 points outside the folder"_s.arg(shown(name)));
                    place.removeLast();
                    continue;
                }
                place.append(step);
                const bool more = std::any_of(steps.begin() + i + 1, steps.end(),
                                              [](const QByteArray& s) { return !s.isEmpty() && s != "."; });
                if (more && m_linkNames.contains(joined(place)))
                    refuse(u"the link %1 passes through another link"_s.arg(shown(name)));
            }
            makeFolders(link.path, link.path.size() - 1);
            if (::symlink(link.target.constData(), pathOf(link.path).constData()) != 0)
                refuse(u"the link %1 could not be created: %2"_s.arg(shown(name), systemError(errno)));
        }
    }

    QByteArray m_root;
    std::stop_token m_stop;
    Limits m_limits;
    int m_entries = 0;
    qint64 m_bytes = 0;
    QSet<QByteArray> m_files;  // regular files written, by relative name
    QList<PendingLink> m_links;
    QSet<QByteArray> m_linkNames;
};

}  // namespace

void extract(const QString& archivePath, const QString& destination, std::stop_token stop, const Limits& limits)
{
    const QByteArray root = QFile::encodeName(destination);
    struct stat existing {};
    if (destination.isEmpty() || ::lstat(root.constData(), &existing) == 0)
        refuse(u"the folder to unpack into already exists"_s);
    throwIfStopRequested(stop);

    static const bool gzipInProcess = readsInProcess(archive_read_support_filter_gzip);
    static const bool zstdInProcess = readsInProcess(archive_read_support_filter_zstd);
    if (!gzipInProcess)
        refuse(u"this system's archive library cannot read gzip"_s);
    Reader reader(archive_read_new());
    if (!reader)
        refuse(u"the archive library could not start"_s);
    archive_read_support_filter_gzip(reader.get());
    if (zstdInProcess)
        archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), readBlockBytes)
        != ARCHIVE_OK)
        refuse(u"unreadable archive: "_s + readerError(reader.get()));

    const QFileInfo place(destination);
    if (!QDir().mkpath(place.absolutePath()))
        refuse(u"the folder to unpack into could not be created"_s);
    if (::mkdir(root.constData(), 0755) != 0)
        refuse(u"the folder to unpack into could not be created: "_s + systemError(errno));
    try {
        Extraction(destination, stop, limits).run(reader.get());
    } catch (...) {
        reader.reset();
        QDir(destination).removeRecursively();
        throw;
    }
}

}  // namespace RuntimeArchive
