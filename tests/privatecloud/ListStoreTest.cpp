/*
 * Saves and loads the list state, made up of a list, its signature and the time of the last fetch,
 * as one sealed file in a temporary folder. The data key comes from an in-memory keychain. The
 * fixture can also seal JSON of its own, which lets the tests feed the loader contents that a save
 * would not write. A file that cannot be used loads as an empty state, while locked data gets an
 * answer of its own.
 */
#include "ListTestSupport.h"

#include "privatecloud/VeniceMeasurementListStore.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using State = VeniceMeasurementListStore::State;
using Loaded = VeniceMeasurementListStore::Loaded;

namespace {

const QString dataKeyAccount = QString::fromUtf16(LocalDataVault::keyAccount);

class ListStoreTest : public ::testing::Test {
protected:
    // The lock is a static setting that outlives the fixture, and a failed assertion can leave a
    // test while it is still on.
    void TearDown() override { LocalDataVault::setDataLocked(false); }

    // A new store at each call, so what `load` returns cannot come from fields of the object that
    // saved it.
    VeniceMeasurementListStore store() { return VeniceMeasurementListStore(m_folder.path(), VeniceMeasurementListStore::defaultName(), &m_dataKeys); }
    QString path() const { return m_folder.filePath(VeniceMeasurementListStore::defaultName()); }
    QByteArray fileBytes() const { return m_folder.read(VeniceMeasurementListStore::defaultName()); }
    // Writes `json` sealed with the test's data key, as a save would.
    void writeSealed(const QByteArray& json)
    {
        m_folder.write(VeniceMeasurementListStore::defaultName(), LocalDataVault::sealFile(json, m_dataKeys, dataKeyAccount));
    }
    // The fallback text is not JSON, so a file that does not open shows up as a failed comparison
    // instead of an access to an empty optional.
    QByteArray openedFile() { return openSealedFileIfSealed(fileBytes(), m_dataKeys, dataKeyAccount).value_or("<not opened>"); }

    TestSupport::TemporaryFolder m_folder;
    InMemoryKeychainService m_dataKeys;
};

TEST_F(ListStoreTest, SavedStateLoadsBackSealedAndAnEmptyStateIsAnEmptyObject)
{
    // Both byte arrays contain a line feed and have to come back byte for byte.
    const State full{QByteArray("{\"list\":\n1}"), QByteArray("c2lnbmF0dXJl\n"),
                     QDateTime::fromMSecsSinceEpoch(1767268800123, Qt::UTC)};
    ASSERT_TRUE(store().save(full));
    EXPECT_TRUE(fileBytes().startsWith("ZRE1"));
    EXPECT_FALSE(fileBytes().contains("lastFetchAt"));  // nothing of the state is readable on disk
    const QFile::Permissions othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFile::permissions(path()) & othersMay);
    EXPECT_EQ(store().load(), Loaded::of(full));
    // The time is written in seconds with the milliseconds as decimals: 1767268800123 ms becomes
    // 1767268800.123. Both arrays are stored as base64, even a signature that is base64 text
    // already, so its line feed survives.
    EXPECT_EQ(openedFile(),
              R"({"lastFetchAt":1767268800.123,"list":"eyJsaXN0IjoKMX0=","signature":"YzJsbmJtRjBkWEpsCg=="})");

    ASSERT_TRUE(store().save(State{}));
    // Values that are not set are left out of the object, not written as null.
    EXPECT_EQ(openedFile(), "{}");
    EXPECT_EQ(store().load(), Loaded::of(State{}));
}

TEST_F(ListStoreTest, FieldsAreReadOneByOneAndABadFieldLeavesTheOthers)
{
    const QByteArray list = "bGlzdA==";  // "list"
    struct Case {
        const char* name;
        QByteArray json;
        State expected;
    };
    // 1767268800 seconds is noon UTC on January 1, 2026, hence midnight plus 43200. Base64 is read
    // strictly: a line break or missing padding drops that field alone. In the raw string `\n` is
    // a JSON escape, so the parsed text has a real line break. 1e300 seconds is far beyond the
    // 64-bit milliseconds of a QDateTime, and a top level other than an object leaves nothing to
    // read.
    const std::vector<Case> cases{
        {"integer seconds", R"({"lastFetchAt":1767268800})", {{}, {}, ListTest::utc(2026, 1, 1).addSecs(43200)}},
        {"seconds as text", R"({"lastFetchAt":"1767268800","list":")" + list + R"(","signature":")" + list + R"("})",
         {QByteArray("list"), QByteArray("list"), {}}},
        {"base64 with a line break", R"({"list":"bGlz\ndA==","signature":")" + list + R"("})",
         {{}, QByteArray("list"), {}}},
        {"base64 without padding", R"({"list":"bGlzdA"})", {}},
        {"list as a number", R"({"list":5})", {}},
        {"other keys", R"({"other":true,"list":")" + list + R"("})", {QByteArray("list"), {}, {}}},
        {"a date no clock holds", R"({"lastFetchAt":1e300})", {}},
        {"top level is an array", R"([1,2])", {}},
        {"not JSON", "list=1", {}},
    };
    for (const Case& c : cases) {
        writeSealed(c.json);
        EXPECT_EQ(store().load(), Loaded::of(c.expected)) << c.name;
    }
}

TEST_F(ListStoreTest, AnUnsealedFileIsIgnoredWithOneLineAndReplacedSealedAtTheNextSave)
{
    // Sealed, this content would load, so the missing seal is the reason for the empty state.
    m_folder.write(VeniceMeasurementListStore::defaultName(), R"({"list":"bGlzdA==","lastFetchAt":1767268800})");
    {
        const ListTest::LogCapture log;
        EXPECT_EQ(store().load(), Loaded::of(State{}));
        EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: the saved state is not sealed, so it is ignored"_s});
    }
    // Loading leaves the ignored file in place; the next save is what replaces it.
    EXPECT_TRUE(QFile::exists(path()));
    ASSERT_TRUE(store().save(State{QByteArray("new"), {}, {}}));
    EXPECT_TRUE(fileBytes().startsWith("ZRE1"));
    EXPECT_EQ(store().load(), Loaded::of(State{QByteArray("new"), {}, {}}));
}

TEST_F(ListStoreTest, NothingIsReadOrWrittenWhileTheLocalDataIsLocked)
{
    ASSERT_TRUE(store().save(State{QByteArray("kept"), {}, {}}));
    const QByteArray before = fileBytes();

    LocalDataVault::setDataLocked(true);
    // Locked data is reported apart from an empty state, so a caller can tell "not now" from
    // "nothing saved".
    EXPECT_EQ(store().load(), Loaded::lockedData());
    EXPECT_FALSE(store().save(State{QByteArray("other"), {}, {}}));
    EXPECT_EQ(fileBytes(), before);

    LocalDataVault::setDataLocked(false);
    EXPECT_EQ(store().load(), Loaded::of(State{QByteArray("kept"), {}, {}}));
}

TEST_F(ListStoreTest, UnreadableFilesGiveAnEmptyState)
{
    // A file sealed with a data key that is gone (all local data was deleted) cannot be opened.
    ASSERT_TRUE(store().save(State{QByteArray("old"), {}, {}}));
    // This keychain has no data key yet. The file itself is left as it was, and the next step
    // damages a copy of its bytes.
    InMemoryKeychainService newKeys;
    EXPECT_EQ(VeniceMeasurementListStore(m_folder.path(), VeniceMeasurementListStore::defaultName(), &newKeys).load(), Loaded::of(State{}));

    // A damaged box.
    QByteArray damaged = fileBytes();
    // One flipped bit in the last byte is enough to lose the whole state; no part of it is
    // returned.
    damaged[damaged.size() - 1] = char(damaged.back() ^ 1);
    m_folder.write(VeniceMeasurementListStore::defaultName(), damaged);
    EXPECT_EQ(store().load(), Loaded::of(State{}));

    // A file larger than any state, which is not read at all.
    m_folder.write(VeniceMeasurementListStore::defaultName(),
                   "ZRE1" + QByteArray(VeniceMeasurementListStore::maximumFileBytes, 'x'));
    // The content is four bytes over the limit and starts like a sealed file, so a missing seal is
    // not what turns it away.
    EXPECT_EQ(store().load(), Loaded::of(State{}));
}

TEST_F(ListStoreTest, WithoutAFolderNothingIsReadOrWritten)
{
    const VeniceMeasurementListStore none(std::nullopt, VeniceMeasurementListStore::defaultName(), &m_dataKeys);
    EXPECT_EQ(none.load(), Loaded::of(State{}));
    EXPECT_FALSE(none.save(State{QByteArray("x"), {}, {}}));
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty());
}

TEST_F(ListStoreTest, AFailedWriteReportsFalse)
{
    // The folder is taken by a plain file, so no state file can be made inside it.
    m_folder.write(u"blocked"_s, "file");
    // A path through a plain file fails for any user, whereas a folder without write permission
    // would not stop root.
    const VeniceMeasurementListStore blocked(m_folder.filePath(u"blocked"_s), VeniceMeasurementListStore::defaultName(), &m_dataKeys);
    EXPECT_FALSE(blocked.save(State{QByteArray("x"), {}, {}}));
}

}  // namespace
