#include "platform/keychain/ProtectedFileKeychainBackend.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Lets everything be created world-readable unless the code sets the mode itself.
class PermissiveUmask {
public:
    PermissiveUmask() : m_previous(umask(0)) {}
    ~PermissiveUmask() { umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(ProtectedFileKeychainBackendTest, KeepsItsSecretsOwnerOnly)
{
    TestSupport::TemporaryFolder temp;
    const QString folder = temp.filePath(u"app.zaravel.Lumaret/keychain"_s);
    // A folder of the application's someone made with loose modes is tightened.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther);

    PermissiveUmask umask;
    ProtectedFileKeychainBackend store(folder);
    ASSERT_EQ(store.add(u"svc"_s, u"a"_s, "secret", KeychainProtection::none), KeychainStatus::success);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);

    ASSERT_EQ(store.update(u"svc"_s, u"a"_s, "secret2"), KeychainStatus::success);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
}

TEST(ProtectedFileKeychainBackendTest, AccountNamesNeverBecomePaths)
{
    TestSupport::TemporaryFolder temp;
    ProtectedFileKeychainBackend store(temp.filePath(u"a/keychain"_s));
    for (const QString& account : {u"../../escape"_s, u"/etc/passwd"_s, u"x/../../y"_s})
        ASSERT_EQ(store.add(u"../svc"_s, account, "v", KeychainProtection::none), KeychainStatus::success);

    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"a"_s});
    EXPECT_EQ(QDir(temp.filePath(u"a"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{u"keychain"_s});
    const QStringList files = QDir(store.folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(files.contains(u"items.json"_s));
    EXPECT_TRUE(QDir(store.folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// A store that cannot be understood must fail every operation and stay as it is: treating it as
// empty would make a new data key over the old one and lose everything sealed with it.
TEST(ProtectedFileKeychainBackendTest, ADamagedStoreIsNeverOverwritten)
{
    const QByteArray damaged[] = {
        "not json at all",
        R"({"version":2,"items":[]})",
        R"({"version":1,"items":[{"service":"svc","account":"a","protection":"none","value":"not base64!"}]})",
        R"({"version":1,"items":[{"service":"svc","account":"a","protection":"sometimes","value":""}]})",
        R"({"version":1})",
    };
    for (const QByteArray& contents : damaged) {
        SCOPED_TRACE(contents.toStdString());
        TestSupport::TemporaryFolder temp;
        const QString path = temp.write(u"keychain/items.json"_s, contents);
        ProtectedFileKeychainBackend store(temp.filePath(u"keychain"_s));

        EXPECT_EQ(store.find(u"svc"_s, u"a"_s).status, KeychainStatus::damagedStore);
        EXPECT_EQ(store.add(u"svc"_s, u"local-data-key"_s, "new", KeychainProtection::none),
                  KeychainStatus::damagedStore);
        EXPECT_EQ(store.replace(u"svc"_s, u"a"_s, "new", KeychainProtection::none), KeychainStatus::damagedStore);
        EXPECT_EQ(store.removeAll(u"svc"_s), KeychainStatus::damagedStore);
        EXPECT_EQ(store.accounts(u"svc"_s).status, KeychainStatus::damagedStore);
        EXPECT_EQ(temp.read(u"keychain/items.json"_s), contents);
    }
}

// A disk that fills while the store is saved leaves every secret it held, the data key among them:
// the change fails and says so.
TEST(ProtectedFileKeychainBackendTest, AFullDiskKeepsEverySecretTheStoreHeld)
{
    TestSupport::TemporaryFolder temp;
    ProtectedFileKeychainBackend store(temp.filePath(u"keychain"_s));
    const QByteArray dataKey(32, '\x5a');
    ASSERT_EQ(store.add(u"svc"_s, u"local-data-key"_s, dataKey, KeychainProtection::none), KeychainStatus::success);
    const QByteArray before = temp.read(u"keychain/items.json"_s);
    {
        // The lock file still fits; the store with one more item does not.
        const TestSupport::FileSizeLimit fullDisk(rlim_t(before.size()));
        EXPECT_EQ(store.add(u"svc"_s, u"search-key"_s, "another secret", KeychainProtection::none),
                  KeychainStatus::ioFailure);
        EXPECT_EQ(store.update(u"svc"_s, u"local-data-key"_s, QByteArray(64, 'b')), KeychainStatus::ioFailure);
    }
    EXPECT_EQ(temp.read(u"keychain/items.json"_s), before);
    const auto found = store.find(u"svc"_s, u"local-data-key"_s);
    ASSERT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.item.value, dataKey);
    EXPECT_EQ(store.find(u"svc"_s, u"search-key"_s).status, KeychainStatus::itemNotFound);
}

// On a full disk not even the store's small lock file can be made. The store still reads (a change
// replaces the file whole, so a read without the lock never sees half of one), and a change fails:
// a full disk must not look like a key file that cannot be read.
TEST(ProtectedFileKeychainBackendTest, AFullDiskStillReadsTheStore)
{
    TestSupport::TemporaryFolder temp;
    ProtectedFileKeychainBackend store(temp.filePath(u"keychain"_s));
    const QByteArray dataKey(32, '\x5a');
    ASSERT_EQ(store.add(u"svc"_s, u"local-data-key"_s, dataKey, KeychainProtection::none), KeychainStatus::success);
    const QByteArray before = temp.read(u"keychain/items.json"_s);
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        const auto found = store.find(u"svc"_s, u"local-data-key"_s);
        ASSERT_EQ(found.status, KeychainStatus::success);
        EXPECT_EQ(found.item.value, dataKey);
        EXPECT_EQ(store.find(u"svc"_s, u"search-key"_s).status, KeychainStatus::itemNotFound);
        const auto accounts = store.accounts(u"svc"_s);
        EXPECT_EQ(accounts.status, KeychainStatus::success);
        EXPECT_EQ(store.add(u"svc"_s, u"search-key"_s, "another secret", KeychainProtection::none),
                  KeychainStatus::ioFailure);
    }
    EXPECT_EQ(temp.read(u"keychain/items.json"_s), before);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(u"keychain/items.lock"_s)));
}

// A file written by hand or by another program may hold one service and account twice. Whatever
// succeeds must hold for every copy: a removed item is gone, an updated or replaced one reads back
// as written, and other items stay.
TEST(ProtectedFileKeychainBackendTest, AnItemStoredTwiceIsChangedAndRemovedAsOne)
{
    // "b2xk" and "bmV3" are base64 of "old" and "new"; "b3RoZXI=" of "other".
    const QByteArray twice =
        R"({"version":1,"items":[)"
        R"({"service":"svc","account":"a","protection":"none","value":"b2xk"},)"
        R"({"service":"svc","account":"b","protection":"none","value":"b3RoZXI="},)"
        R"({"service":"svc","account":"a","protection":"userPresence","value":"b2xk"}]})";

    struct Case {
        const char* name;
        std::function<KeychainStatus(ProtectedFileKeychainBackend&)> change;
        KeychainStatus findAfter;
        QByteArray valueAfter;
    };
    const Case cases[] = {
        {"remove", [](auto& store) { return store.remove(u"svc"_s, u"a"_s); }, KeychainStatus::itemNotFound, {}},
        {"update", [](auto& store) { return store.update(u"svc"_s, u"a"_s, "new"); }, KeychainStatus::success,
         "new"},
        {"replace",
         [](auto& store) { return store.replace(u"svc"_s, u"a"_s, "new", KeychainProtection::userPresence); },
         KeychainStatus::success, "new"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestSupport::TemporaryFolder temp;
        temp.write(u"keychain/items.json"_s, twice);
        ProtectedFileKeychainBackend store(temp.filePath(u"keychain"_s));

        EXPECT_EQ(store.accounts(u"svc"_s).accounts, (QStringList{u"a"_s, u"b"_s}));
        ASSERT_EQ(test.change(store), KeychainStatus::success);
        // Read back through a fresh handle, as the next run would.
        ProtectedFileKeychainBackend reopened(store.folder());
        const KeychainLookup found = reopened.find(u"svc"_s, u"a"_s);
        EXPECT_EQ(found.status, test.findAfter);
        if (found.status == KeychainStatus::success) {
            EXPECT_EQ(found.item.value, test.valueAfter);
        }
        EXPECT_EQ(reopened.find(u"svc"_s, u"b"_s).item.value, "other");

        // Removing it (again) leaves no copy behind; a further removal finds nothing.
        reopened.remove(u"svc"_s, u"a"_s);
        EXPECT_EQ(reopened.find(u"svc"_s, u"a"_s).status, KeychainStatus::itemNotFound);
        EXPECT_EQ(reopened.remove(u"svc"_s, u"a"_s), KeychainStatus::itemNotFound);
        EXPECT_EQ(reopened.accounts(u"svc"_s).accounts, QStringList{u"b"_s});
    }
}

TEST(ProtectedFileKeychainBackendTest, ReadingAMissingStoreCreatesNothing)
{
    TestSupport::TemporaryFolder temp;
    ProtectedFileKeychainBackend store(temp.filePath(u"keychain"_s));
    EXPECT_EQ(store.find(u"svc"_s, u"a"_s).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(store.remove(u"svc"_s, u"a"_s), KeychainStatus::itemNotFound);
    EXPECT_EQ(store.removeAll(u"svc"_s), KeychainStatus::itemNotFound);
    EXPECT_TRUE(store.accounts(u"svc"_s).accounts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store.folder()));
}

}  // namespace
