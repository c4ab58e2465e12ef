/*
 * Builds tar archives, hands them to RuntimeArchive::extract and then looks at the disk to see
 * what came out. The fixture keeps the archive and the unpacked tree in one temporary folder, so a
 * single listing of it shows anything left behind after a refusal. Because an existing destination
 * is itself refused, a test that unpacks several times needs it gone before the next call, either
 * by the refusal's own clean-up or by removing it. Refusals are expected as RuntimeArchive::Error,
 * a stop as CancelledError.
 */
#include "localai/RuntimeArchive.h"

#include "BuildPaths.h"

#include "TestArchive.h"
#include "support/Cancellation.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using TestArchive::Entry;
using TestArchive::Kind;

namespace {

// Every name under `root`, links included and not followed, relative to it, sorted and joined with
// spaces (readable in a failure).
std::string everythingUnder(const QString& root)
{
    QStringList names;
    // Hidden and System are needed to see dot files, broken links, pipes and devices, which would
    // otherwise be left over unnoticed. Without FollowSymlinks a link such as lib/ollama/top,
    // which points to its own parent, is listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, so the names are sorted before they are compared with one
    // fixed string.
    names.sort();
    return names.join(u' ').toStdString();
}

// Permission bits of `path` itself, or -1 when it can't be examined, which equals no real mode and
// so fails the comparison.
int permissionsOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask keeps the setuid, setgid and sticky bits along with the nine ordinary ones: a file
    // left at 04755 must not pass for 0755.
    return int(status.st_mode & 07777);
}

class RuntimeArchiveTest : public ::testing::Test {
protected:
    // Writes the archive of `entries` into the test's folder and returns its path.
    QString archiveOf(const QList<Entry>& entries,
                      TestArchive::Compression compression = TestArchive::Compression::gzip)
    {
        // The name stays archive.tar whatever the compression, so extraction has to recognise the
        // format from the content.
        return m_folder.write(u"archive.tar"_s, TestArchive::build(entries, compression));
    }
    // Two levels below the test's folder: after a refusal "runtime" must be gone, while its parent
    // "unpacked" may stay.
    QString destination() const { return m_folder.filePath(u"unpacked/runtime"_s); }

    TestSupport::TemporaryFolder m_folder;
};

TEST_F(RuntimeArchiveTest, UnpacksFilesFoldersAndLinksThatStayInside)
{
    // The link targets use ".." but stay inside: from lib/ollama, "../../bin/ollama" climbs two
    // levels to the destination and goes down again. The name "share//doc/./README" has to come
    // out as share/doc/README.
    const QString archive = archiveOf(TestArchive::runtimeEntries(
        "#!/bin/sh\necho runtime\n",
        {TestArchive::symlink("lib/ollama/libggml.so.1", "libggml.so"),  // a chain of links
         TestArchive::symlink("lib/ollama/runner", "../../bin/ollama"),
         TestArchive::symlink("lib/ollama/top", ".."),
         TestArchive::hardLink("bin/ollama-copy", "./bin/ollama"),
         TestArchive::file("share//doc/./README", "read me"),
         TestArchive::file("empty", "")}));

    RuntimeArchive::extract(archive, destination());

    const QDir out(destination());
    EXPECT_EQ(everythingUnder(destination()),
              "bin bin/ollama bin/ollama-copy empty lib lib/ollama lib/ollama/libggml.so lib/ollama/libggml.so.1 "
              "lib/ollama/libggml.so.1.0 lib/ollama/runner lib/ollama/top share share/doc share/doc/README");
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/bin/ollama"_s), "#!/bin/sh\necho runtime\n");
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/lib/ollama/libggml.so.1"_s), "library bytes");
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/lib/ollama/runner"_s), "#!/bin/sh\necho runtime\n");
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/share/doc/README"_s), "read me");
    EXPECT_EQ(QFileInfo(out.filePath(u"lib/ollama/runner"_s)).symLinkTarget(), out.filePath(u"bin/ollama"_s));
    struct stat original {}, copy {};
    ASSERT_EQ(::stat(QFile::encodeName(out.filePath(u"bin/ollama"_s)).constData(), &original), 0);
    ASSERT_EQ(::stat(QFile::encodeName(out.filePath(u"bin/ollama-copy"_s)).constData(), &copy), 0);
    // Equal inode numbers show that the hard link is a second name of the same file; equal content
    // alone would also fit a copy.
    EXPECT_EQ(original.st_ino, copy.st_ino);
    EXPECT_EQ(QFileInfo(out.filePath(u"empty"_s)).size(), 0);
}

TEST_F(RuntimeArchiveTest, ModesAreLimitedToPlainFileAndFolderModes)
{
    // Each entry is paired with the mode expected on disk. One execute bit for anyone is enough
    // for 0755, so 0610 becomes 0755, while 0600 has none and becomes 0644. Folders become 0755
    // even when the archive says 0700.
    const QList<std::pair<Entry, int>> cases{
        {TestArchive::file("setuid", "x", 04755), 0755},   {TestArchive::file("setgid", "x", 02755), 0755},
        {TestArchive::file("world", "x", 0777), 0755},     {TestArchive::file("owner-exec", "x", 0700), 0755},
        {TestArchive::file("group-exec", "x", 0610), 0755}, {TestArchive::file("private", "x", 0600), 0644},
        {TestArchive::file("writable", "x", 0666), 0644},  {TestArchive::file("sticky", "x", 01644), 0644},
        {TestArchive::folder("open", 0777), 0755},         {TestArchive::folder("sticky-folder", 01777), 0755},
        {TestArchive::folder("closed", 0700), 0755},
    };
    QList<Entry> entries;
    for (const auto& [entry, mode] : cases)
        entries.append(entry);

    RuntimeArchive::extract(archiveOf(entries), destination());

    for (const auto& [entry, mode] : cases)
        EXPECT_EQ(permissionsOf(QDir(destination()).filePath(QString::fromUtf8(entry.name))), mode) << entry.name.constData();
}

// Each archive begins with a harmless file, so a refusal must also take back what was written.
TEST_F(RuntimeArchiveTest, RefusesUnsafeEntriesAndLeavesNothingBehind)
{
    // A ".." in an entry's own name is refused even where it would stay inside, as in a/../b; in a
    // link's target it is refused only when it leads out. From a/b, "../../../x" climbs three
    // levels where only two are available.
    const struct {
        const char* why;
        // "here/.." looks harmless as text, but with "here" linking to "." it leads to the
        // destination's parent. The same pair in the other order shows that a target can't be
        // judged only by the links that came before it.
        QList<Entry> entries;
    } cases[] = {
        {"parent name", {TestArchive::file("../escaped", "x")}},
        {"absolute name", {TestArchive::file("/tmp/lumaret-absolute", "x")}},
        {"parent inside a name", {TestArchive::file("a/../../escaped", "x")}},
        {"parent that stays inside", {TestArchive::file("a/../b", "x")}},
        {"empty name", {TestArchive::file("", "x")}},
        {"the folder itself as a file", {TestArchive::file("./", "x")}},
        {"link to an absolute place", {TestArchive::symlink("etc", "/etc")}},
        {"link above the folder", {TestArchive::symlink("up", "../../..")}},
        {"nested link above the folder", {TestArchive::symlink("a/b/up", "../../../x")}},
        {"link with an empty target", {TestArchive::symlink("nothing", "")}},
        {"link through a link to the folder", {TestArchive::symlink("here", "."), TestArchive::symlink("out", "here/..")}},
        {"link through a link, in the other order",
         {TestArchive::symlink("out", "here/../x"), TestArchive::symlink("here", ".")}},
        {"file through a link", {TestArchive::symlink("sub", "real"), TestArchive::file("sub/x", "x")}},
        {"link inside a link", {TestArchive::symlink("sub", "real"), TestArchive::symlink("sub/x", "y")}},
        {"hard link out", {TestArchive::hardLink("copy", "../first")}},
        {"hard link to an absolute place", {TestArchive::hardLink("passwd", "/etc/passwd")}},
        {"hard link to a file not in the archive", {TestArchive::hardLink("copy", "missing")}},
        {"hard link to a folder", {TestArchive::folder("dir/"), TestArchive::hardLink("copy", "dir")}},
        {"fifo", {TestArchive::special("pipe", Kind::fifo)}},
        {"character device", {TestArchive::special("null", Kind::characterDevice)}},
        {"line break in a name", {TestArchive::file("a\nb", "x")}},
        {"tab in a folder's name", {TestArchive::file("a\tb/c", "x")}},
        {"escape in a folder entry", {TestArchive::folder("\x1b[31mred/")}},
        {"delete in a link's name", {TestArchive::symlink("lib\x7f", "first")}},
        {"control character in a hard link's name", {TestArchive::hardLink("copy\r", "first")}},
        {"the same file twice", {TestArchive::file("first", "again")}},
        {"a file where a folder is", {TestArchive::folder("dir/"), TestArchive::file("dir", "x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Some cases rely on this name: "the same file twice" repeats it, and several links point
        // to it.
        QList<Entry> entries{TestArchive::file("first", "harmless")};
        entries.append(c.entries);
        const QString archive = archiveOf(entries);

        EXPECT_THROW(RuntimeArchive::extract(archive, destination()), RuntimeArchive::Error);

        // This also protects the next case: a destination left behind would be refused for
        // existing, with the same error type, and hide whether the entry itself was refused.
        EXPECT_EQ(everythingUnder(m_folder.path()), "archive.tar unpacked");
        // This place lies outside the test's folder, so the listing above can't show it.
        EXPECT_FALSE(QFileInfo::exists(u"/tmp/lumaret-absolute"_s));
    }
}

// A link's name and target are walked one component at a time, each looked up once: names and
// targets of 100,000 components are checked to their end (walking them prefix by prefix kept a core
// busy for minutes).
TEST_F(RuntimeArchiveTest, DeepLinkNamesAndTargetsAreCheckedToTheirEnd)
{
    constexpr int depth = 100'000;
    // With a depth of 2 this would be "a/a/": "a/a/out" may climb two levels and the target has
    // three, and chopped(1) gives "a/a", the very folder that "a/a/in" lies in.
    const QByteArray deepFolder = QByteArray("a/").repeated(depth);
    const struct {
        const char* why;
        QList<Entry> entries;
        // Part of the expected message, so that a case can't pass by being refused for some other
        // reason.
        const char* refusal;
    } cases[] = {
        {"a deep link whose target climbs out at its last step",
         {TestArchive::symlink(deepFolder + "out", QByteArray("../").repeated(depth + 1) + "x")},
         "points outside the folder"},
        {"a deep target that passes through another link at its end",
         {TestArchive::symlink("here", "."),
          TestArchive::symlink("out", QByteArray("b/").repeated(depth) + QByteArray("../").repeated(depth) + "here/x")},
         "passes through another link"},
        // Links are checked in the archive's order: the deep one first, down to the link around it.
        {"a deep link inside another link",
         {TestArchive::symlink(deepFolder + "in", "x"), TestArchive::symlink(deepFolder.chopped(1), "first")},
         "lies inside another link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QList<Entry> entries{TestArchive::file("first", "harmless")};
        entries.append(c.entries);
        const QString archive = archiveOf(entries);

        // Caught by hand because the message is examined too; EXPECT_THROW would check only the
        // type.
        try {
            RuntimeArchive::extract(archive, destination());
            ADD_FAILURE() << "unpacked";
        } catch (const RuntimeArchive::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
        EXPECT_EQ(everythingUnder(m_folder.path()), "archive.tar unpacked");
    }
}

// A name that is not UTF-8 text can be written but not named again through text, so a refused
// archive's folder holding one could not be removed: such a name is refused before anything is
// written under it, and the archive leaves nothing (archives made with Python's tarfile by
// tests/localai/data/make-archive-fixtures.py; the first is the form a fuzzer found).
TEST_F(RuntimeArchiveTest, NamesThatAreNotTextAreRefusedAndLeaveNothing)
{
    for (const char* name : {"name-not-utf8-then-refused.tgz", "name-not-utf8.tgz", "folder-not-utf8.tgz"}) {
        SCOPED_TRACE(name);
        QFile fixture(QStringLiteral(LOCALAI_TEST_DATA "/") + QString::fromUtf8(name));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        // Copied under the usual name, so the stored fixture is only read and the final listing is
        // the same as for built archives.
        const QString archive = m_folder.write(u"archive.tar"_s, fixture.readAll());

        try {
            RuntimeArchive::extract(archive, destination());
            ADD_FAILURE() << "the archive was unpacked";
        } catch (const RuntimeArchive::Error& error) {
            EXPECT_NE(std::string(error.what()).find("is not UTF-8 text"), std::string::npos) << error.what();
        }

        EXPECT_EQ(everythingUnder(m_folder.path()), "archive.tar unpacked");
    }
}

TEST_F(RuntimeArchiveTest, RefusesDamagedArchives)
{
    const QByteArray good = TestArchive::build(TestArchive::runtimeEntries(QByteArray(200'000, 'r')));
    // A copy of its own: changing it leaves `good` intact for the truncated case.
    QByteArray flipped = good;
    // Inverts 64 bytes starting a third of the way in, so each of them is sure to differ. The
    // archive must have at least 95 bytes for the range to fit.
    for (qsizetype i = good.size() / 3; i < good.size() / 3 + 64; ++i)
        flipped[i] = char(~flipped[i]);
    // The last case keeps ten bytes, the length of gzip's fixed header, and puts plain text after
    // them: it begins like gzip but holds no compressed tar.
    const struct {
        const char* why;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"changed in the middle", flipped},
        {"empty file", {}},
        {"not an archive", "this is plain text, not a compressed tar\n"},
        {"gzip of plain text", TestArchive::build({}, TestArchive::Compression::gzip).left(10) + "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString archive = m_folder.write(u"archive.tar"_s, c.bytes);

        EXPECT_THROW(RuntimeArchive::extract(archive, destination()), RuntimeArchive::Error);

        // Damage may show only after some entries were written, so the partly filled destination
        // has to be removed as well.
        EXPECT_FALSE(QFileInfo::exists(destination()));
    }
    EXPECT_THROW(RuntimeArchive::extract(m_folder.filePath(u"missing.tgz"_s), destination()), RuntimeArchive::Error);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(RuntimeArchiveTest, AnExistingDestinationIsRefusedAndKept)
{
    // Writing this file creates the destination before extraction starts.
    m_folder.write(u"unpacked/runtime/keep"_s, "mine");

    EXPECT_THROW(RuntimeArchive::extract(archiveOf(TestArchive::runtimeEntries("x")), destination()),
                 RuntimeArchive::Error);

    // Clean-up after a failure must not touch a folder that extraction did not make itself.
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/keep"_s), "mine");
    EXPECT_EQ(everythingUnder(destination()), "keep");
}

TEST_F(RuntimeArchiveTest, LimitsOnSizeAndEntriesHoldAtTheirEdge)
{
    // 600 + 400 = 1000 bytes of content in two entries. The folder "dir" has no entry of its own.
    const QString archive =
        archiveOf({TestArchive::file("a", QByteArray(600, 'a')), TestArchive::file("dir/b", QByteArray(400, 'b'))});

    // Both limits are inclusive: exactly 1000 bytes and 2 entries pass. Three names appear on
    // disk, so a folder made only to hold a file doesn't count as an entry.
    RuntimeArchive::extract(archive, destination(), {}, {.maximumBytes = 1000, .maximumEntries = 2});
    EXPECT_EQ(everythingUnder(destination()), "a dir dir/b");
    QDir(destination()).removeRecursively();

    // One byte less is too little: "a" fits with 600, but "b" brings the total to 1000, above 999.
    EXPECT_THROW(RuntimeArchive::extract(archive, destination(), {}, {.maximumBytes = 999, .maximumEntries = 2}),
                 RuntimeArchive::Error);
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_THROW(RuntimeArchive::extract(archive, destination(), {}, {.maximumBytes = 1000, .maximumEntries = 1}),
                 RuntimeArchive::Error);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(RuntimeArchiveTest, AStoppedTokenCancelsAndLeavesNothing)
{
    std::stop_source stop;
    // Stopped before the call, and the archive is a good one, so only the token can end the
    // extraction.
    stop.request_stop();

    EXPECT_THROW(RuntimeArchive::extract(archiveOf(TestArchive::runtimeEntries("x")), destination(), stop.get_token()),
                 CancelledError);

    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(RuntimeArchiveTest, ReadsUncompressedAndZstdTarsToo)
{
    RuntimeArchive::extract(archiveOf(TestArchive::runtimeEntries("plain"), TestArchive::Compression::none),
                            destination());
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/bin/ollama"_s), "plain");
    // The next extraction would otherwise be refused because the destination exists.
    QDir(destination()).removeRecursively();

    QByteArray zstd;
    try {
        // Built apart from archiveOf so that the catch covers only the building: an error while
        // extracting must fail the test, not skip it.
        zstd = TestArchive::build(TestArchive::runtimeEntries("zstd"), TestArchive::Compression::zstd);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "this system's libarchive writes no zstd";
    }
    RuntimeArchive::extract(m_folder.write(u"archive.tar"_s, zstd), destination());
    EXPECT_EQ(m_folder.read(u"unpacked/runtime/bin/ollama"_s), "zstd");
}

}  // namespace
