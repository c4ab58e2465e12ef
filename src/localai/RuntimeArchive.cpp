#include "localai/RuntimeArchive.h"

#include "support/Cancellation.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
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
#include <utility>
#include <vector>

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

// Whether a name holds a control character (C0 or DEL), which no file of a release needs and which
// would show as something else wherever the name is printed.
bool hasControlCharacter(const QByteArray& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
}

// Whether a name is text that the system's file functions name byte for byte (UTF-8). A name that is
// not could be written, but never named again through text: a refused archive's folder holding it
// could not be removed, and no path of the runtime's could reach it. (A link's target needs no such
// check: it can only reach names of the archive, which passed it.)
bool isFileNameText(const QByteArray& name) { return QFile::encodeName(QFile::decodeName(name)) == name; }

// The names of the archive's symbolic links as a tree of their components, so that a link's name
// and its target are walked one component at a time, each looked up once, whatever their depth.
class LinkTree {
public:
    static constexpr int root = 0;
    static constexpr int none = -1;  // a place no link name passes through

    // Adds the link at `path` (not empty).
    void addLink(const QList<QByteArray>& path)
    {
        int node = root;
        for (const QByteArray& part : path) {
            const auto key = std::pair(node, part);
            auto found = m_children.constFind(key);
            if (found == m_children.cend()) {
                found = m_children.insert(key, int(m_isLink.size()));
                m_isLink.push_back(false);
            }
            node = found.value();
        }
        m_isLink[std::size_t(node)] = true;
    }

    // The place below `node` named `part`; `none` when no link name passes through it.
    int child(int node, const QByteArray& part) const
    {
        return node == none ? none : m_children.value(std::pair(node, part), none);
    }

    bool isLink(int node) const { return node != none && m_isLink[std::size_t(node)]; }

private:
    QHash<std::pair<int, QByteArray>, int> m_children;
    std::vector<bool> m_isLink{false};
};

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
        if (hasControlCharacter(name))
            refuse(u"the entry %1 has a control character in its name"_s.arg(shown(name)));
        if (!isFileNameText(name))
            refuse(u"the entry %1 has a name that is not UTF-8 text"_s.arg(shown(name)));
        const std::optional<QList<QByteArray>> parts = relativeComponents(name);
        if (!parts)
            refuse(u"the entry %1 names a place outside the folder"_s.arg(shown(name)));

        const QByteArray hardLink = entryText(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
        if (hasControlCharacter(hardLink))
            refuse(u"the hard link %1 has a control character in its target"_s.arg(shown(name)));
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
            m_linkTree.addLink(*parts);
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
            // The places of the link's folder, from the top; none of them may be a link.
            std::vector<int> place{};
            int node = LinkTree::root;
            for (qsizetype i = 0; i + 1 < link.path.size(); ++i) {
                throwIfStopRequested(m_stop);
                node = m_linkTree.child(node, link.path[i]);
                if (m_linkTree.isLink(node))
                    refuse(u"the link %1 lies inside another link"_s.arg(shown(name)));
                place.push_back(node);
            }
            const QList<QByteArray> steps = link.target.split('/');
            // The last step that names something: a link reached there ends the walk, which is fine.
            qsizetype lastNaming = -1;
            for (qsizetype i = 0; i < steps.size(); ++i) {
                if (!steps[i].isEmpty() && steps[i] != ".")
                    lastNaming = i;
            }
            for (qsizetype i = 0; i < steps.size(); ++i) {
                throwIfStopRequested(m_stop);
                const QByteArray& step = steps[i];
                if (step.isEmpty() || step == ".")
                    continue;
                if (step == "..") {
                    if (place.empty())
                        refuse(u"the link %1 points outside the folder"_s.arg(shown(name)));
                    place.pop_back();
                    continue;
                }
                place.push_back(m_linkTree.child(place.empty() ? int(LinkTree::root) : place.back(), step));
                if (i < lastNaming && m_linkTree.isLink(place.back()))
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
    LinkTree m_linkTree;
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
    if (const int error = OwnerOnlyFolder::make(place.absolutePath()); error != 0)
        refuse(u"the folder to unpack into could not be created: "_s + systemError(error));
    // The runtime's own folder is the user's alone, as every folder under the data folder.
    if (::mkdir(root.constData(), 0700) != 0)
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
