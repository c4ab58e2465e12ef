/*
 * Checks on a real temporary tree which folders OwnerOnlyFolder::make creates or narrows to mode
 * 0700 and which it leaves alone, and that it returns 0 or an errno value. A last test covers the
 * words SystemError::text gives for such numbers. The folder test fixes the umask and the starting
 * modes itself, so the session's settings do not decide the outcome.
 */
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

namespace {

// The permission bits of a path; -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type but keeps the set-id and sticky bits, so a folder with just owner access
    // compares equal to 0700, and a stray special bit shows.
    return int(info.st_mode & 07777);
}

// The usual umask of a desktop session, for the life of a test.
class Umask022 {
public:
    // umask() returns the mask it replaces, which the destructor puts back. Under 022 a folder
    // asked for with 0777 comes out as 0755, so a 0700 result cannot come from the umask.
    Umask022() : m_before(::umask(022)) {}
    ~Umask022() { ::umask(m_before); }

private:
    mode_t m_before;
};

TEST(OwnerOnlyFolderTest, FoldersAreMadeAndNarrowedToTheOwnerUnderTheUsualUmask)
{
    const Umask022 umask;
    TemporaryFolder root;
    const auto at = [&](const QString& relative) { return root.filePath(relative); };
    // Folders that were there before, as an earlier build or the umask left them.
    for (const QString& existing : {u"data"_s, u"data/app.zaravel.Lumaret"_s, u"data/Zaravel"_s,
                                    u"data/Zaravel/CrashReports"_s, u"elsewhere"_s}) {
        ASSERT_TRUE(QDir().mkpath(at(existing)));
        // Sets the mode outright, so each folder starts at 0755 and a later 0700 must be the work
        // of make().
        ASSERT_EQ(::chmod(QFile::encodeName(at(existing)).constData(), 0755), 0);
    }

    const struct {
        const char* name;
        QString make;
        QList<std::pair<QString, int>> modes;
    } cases[] = {
        {"new folders, all the way down", u"data/app.zaravel.Lumaret/keychain/deeper"_s,
         {{u"data/app.zaravel.Lumaret/keychain"_s, 0700}, {u"data/app.zaravel.Lumaret/keychain/deeper"_s, 0700}}},
        {"the application's folder above a new one is narrowed, the data home is not",
         u"data/app.zaravel.Lumaret/Shortcuts"_s,
         {{u"data/app.zaravel.Lumaret"_s, 0700}, {u"data/app.zaravel.Lumaret/Shortcuts"_s, 0700}, {u"data"_s, 0755}}},
        {"an existing folder of the application's is narrowed with the folders up to its own",
         u"data/Zaravel/CrashReports"_s, {{u"data/Zaravel/CrashReports"_s, 0700}, {u"data/Zaravel"_s, 0700}}},
        {"a new folder outside the application's is made owner-only, the folder above it is left",
         u"elsewhere/store"_s, {{u"elsewhere/store"_s, 0700}, {u"elsewhere"_s, 0755}}},
        // A folder the application did not make, such as the shared temporary folder given as the
        // folder of a file, keeps its mode, whoever owns it.
        {"an existing folder that is not the application's is left", u"elsewhere"_s, {{u"elsewhere"_s, 0755}}},
        {"the data home above a folder of the application's is left", u"data"_s, {{u"data"_s, 0755}}},
    };
    // The cases share one tree and run in order, so modes set by one are still there for the next.
    // The last two therefore also show that "elsewhere" and "data" kept 0755 through the earlier
    // calls.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OwnerOnlyFolder::make(at(c.make)), 0);
        for (const auto& [path, mode] : c.modes)
            EXPECT_EQ(modeOf(at(path)), mode) << path.toStdString();
    }
}

TEST(OwnerOnlyFolderTest, AFolderThatCannotBeMadeAnswersTheSystemsReason)
{
    TemporaryFolder root;
    root.write(u"plain"_s, "a file where a folder belongs");
    // A file in the folder's own place gives the same ENOTDIR as a file further up the path, not
    // EEXIST.
    EXPECT_EQ(OwnerOnlyFolder::make(root.filePath(u"plain"_s)), ENOTDIR);
    EXPECT_EQ(OwnerOnlyFolder::make(root.filePath(u"plain/below"_s)), ENOTDIR);
    EXPECT_FALSE(QFileInfo::exists(root.filePath(u"plain/below"_s)));
}

TEST(SystemErrorTest, ErrorNumbersReadAsTheSystemsWords)
{
    // The texts are the C library's English ones. 4711 matches no system error and shows that an
    // unknown number is still named in the text.
    const struct {
        int number;
        QString text;
    } cases[] = {
        {EROFS, u"Read-only file system"_s},
        {ENOSPC, u"No space left on device"_s},
        {EACCES, u"Permission denied"_s},
        {EDQUOT, u"Disk quota exceeded"_s},
        {EIO, u"Input/output error"_s},
        {4711, u"Unknown error 4711"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemError::text(c.number), c.text) << c.number;
}

}  // namespace
