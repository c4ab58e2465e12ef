// A file saved over an earlier one is either whole under its name or not there at all: a disk that
// fills while it is written leaves the earlier file as it was.

#include "support/SavedFile.h"

#include "support/FileSizeLimit.h"
#include "support/SystemError.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QSaveFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(SavedFileTest, ADiskThatFillsLeavesTheEarlierFileAndSaysWhy)
{
    // QSaveFile holds writes below its buffer's size and writes them out only at the commit, which
    // then put an empty or cut file under the name.
    const struct Case {
        const char* name;
        qsizetype size;
    } cases[] = {
        {"a small record", 61},
        {"a file of several disk blocks", 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder folder;
        const QByteArray earlier = "the earlier file\n";
        const QString path = folder.write(u"saved.json"_s, earlier);
        std::optional<QString> failure;
        {
            const TestSupport::FileSizeLimit fullDisk(32);
            QSaveFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray bytes(c.size, 'x');
            ASSERT_EQ(file.write(bytes), bytes.size());
            failure = SavedFile::commit(file);
        }
        ASSERT_TRUE(failure.has_value()) << "a file that did not fit was reported saved";
        // The system's words for the write the limit cut short, as a full disk's are "No space left
        // on device"; never "Unknown error".
        EXPECT_EQ(*failure, SystemError::text(EFBIG));
        EXPECT_EQ(folder.read(u"saved.json"_s), earlier);
        EXPECT_EQ(filesIn(folder.path()), QStringList{u"saved.json"_s}) << "the unfinished file was left behind";
    }
}

// A write larger than QSaveFile's buffer goes to the disk at once; the disk that fills part way
// through it is said as such, and the name keeps the earlier file.
TEST(SavedFileTest, AWriteTheDiskCutsShortSaysWhy)
{
    TestSupport::TemporaryFolder folder;
    const QByteArray earlier = "the earlier file\n";
    const QString path = folder.write(u"saved.json"_s, earlier);
    std::optional<QString> failure;
    {
        const TestSupport::FileSizeLimit fullDisk(32);
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        failure = SavedFile::write(file, QByteArray(64 * 1024, 'x'));
        file.cancelWriting();
    }
    EXPECT_EQ(failure, SystemError::text(EFBIG));
    EXPECT_EQ(folder.read(u"saved.json"_s), earlier);
}

TEST(SavedFileTest, AFileThatFitsTakesTheNameOfTheEarlierOne)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.write(u"saved.json"_s, "the earlier file, longer than the new one\n");
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("new\n"), 4);
    EXPECT_EQ(SavedFile::commit(file), std::nullopt);
    EXPECT_EQ(folder.read(u"saved.json"_s), "new\n");
    EXPECT_EQ(filesIn(folder.path()), QStringList{u"saved.json"_s});

    // A file that was never opened is not saved, and says so.
    QSaveFile unopened(folder.filePath(u"missing/saved.json"_s));
    const std::optional<QString> failure = SavedFile::commit(unopened);
    EXPECT_TRUE(failure.has_value());
    EXPECT_FALSE(QFile::exists(folder.filePath(u"missing/saved.json"_s)));
}
