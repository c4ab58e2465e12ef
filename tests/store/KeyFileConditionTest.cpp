// The key file of the protected file store, damaged between two runs in each way it can be: the
// store stays closed with a sentence that names the file and says what to do, the file is left
// byte for byte as it was, no key is made in its place, and only Delete All Local Data starts over.

#include "KeychainStoreFixture.h"

#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Encoding.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using TestSupport::KeychainStoreFixture;
using TestSupport::KeychainStoreKind;
using Kind = PersistenceError::Kind;

namespace {

const QString keyAccount = QString::fromUtf16(LocalDataVault::keyAccount);

// Every log line written while it lives.
class LogLines {
public:
    LogLines()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QString joined() const { return m_lines.join(u'\n'); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& line)
    {
        if (s_lines)
            s_lines->append(line);
    }

    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// The key file's items with the data key's value replaced.
QByteArray withKeyValue(const QByteArray& file, const QJsonValue& value)
{
    QJsonObject root = QJsonDocument::fromJson(file).object();
    QJsonArray items = root.value(u"items"_s).toArray();
    QJsonObject item = items[0].toObject();
    item[u"value"_s] = value;
    items[0] = item;
    root[u"items"_s] = items;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

struct DamageCase {
    const char* name;
    // The file's new contents made from its good ones; nothing: the file is removed.
    std::function<std::optional<QByteArray>(const QByteArray&)> damage;
    Kind expected;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class KeyFileConditionTest : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override
    {
        LocalDataVault::setDataLocked(false);
        LocalDataVault::setKeyCreationAllowed(true);
    }
    void TearDown() override { LocalDataVault::setKeyCreationAllowed(true); }
};

TEST_P(KeyFileConditionTest, NamesTheKeyFileSaysWhatToDoAndLeavesItAsItIs)
{
    const DamageCase& c = GetParam();
    KeychainStoreFixture keychainStore(KeychainStoreKind::protectedFile);
    const QString service = keychainStore.service();
    const auto backend = std::dynamic_pointer_cast<ProtectedFileKeychainBackend>(keychainStore.reopen());
    ASSERT_TRUE(backend);
    const QString path = backend->filePath();
    {
        KeychainService firstRun(service, backend, nullptr, nullptr);
        LocalDataVault::sealFile("my notes", firstRun, keyAccount);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<QByteArray> damaged = c.damage(file.readAll());
    file.close();
    if (damaged) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(*damaged);
        file.close();
    } else {
        ASSERT_TRUE(QFile::remove(path));
    }
    const auto contents = [&]() -> std::optional<QByteArray> {
        QFile now(path);
        return now.open(QIODevice::ReadOnly) ? std::optional(now.readAll()) : std::nullopt;
    };

    // A later run, as the application's start looks at the key: sealed data exists.
    LogLines log;
    KeychainService run(service, keychainStore.reopen(), nullptr, nullptr);
    ASSERT_EQ(run.itemsFile(), path);
    const LocalDataVault::KeyCondition condition = LocalDataVault::keyCondition(run, keyAccount);
    const std::optional<PersistenceError> error = LocalDataVault::closedStoreError(condition, run.itemsFile());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), c.expected);
    EXPECT_EQ(error->keyFile(), path);

    const QString message = error->message();
    const QString suggestion = error->suggestion().value_or(QString());
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_FALSE(message.contains(u"keyring"_s)) << message.toStdString();
    EXPECT_TRUE(suggestion.startsWith(u"Nothing was changed"_s)) << suggestion.toStdString();
    EXPECT_TRUE(suggestion.contains(u"Restore the key file from a backup"_s)) << suggestion.toStdString();
    EXPECT_TRUE(suggestion.contains(u"Delete All Local Data"_s)) << suggestion.toStdString();
    if (c.expected == Kind::keyFileUnreadable) {
        EXPECT_TRUE(message.contains(u"damaged or cannot be read"_s)) << message.toStdString();
        // The log says what went wrong in words, not as a status number.
        EXPECT_TRUE(log.joined().contains(u"key file"_s)) << log.joined().toStdString();
        EXPECT_FALSE(log.joined().contains(u"-26275"_s)) << log.joined().toStdString();
    }

    // Nothing seals, no key is made in the lost one's place, and the file is left as it is.
    LocalDataVault::setKeyCreationAllowed(false);
    EXPECT_ANY_THROW(LocalDataVault::sealFile("more notes", run, keyAccount));
    if (c.expected == Kind::keyFileUnreadable) {
        EXPECT_ANY_THROW(run.save(u"a service key"_s, u"other-account"_s));
    }
    if (c.expected != Kind::keyDamaged) {
        EXPECT_EQ(LocalDataVault::keepDamagedKey(run, keyAccount), std::nullopt);
        EXPECT_EQ(contents(), damaged);
    }
    KeychainService secondRun(service, keychainStore.reopen(), nullptr, nullptr);
    EXPECT_EQ(LocalDataVault::keyCondition(secondRun, keyAccount), condition);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, KeyFileConditionTest,
    ::testing::Values(
        DamageCase{"empty", [](const QByteArray&) { return QByteArray(); }, Kind::keyFileUnreadable},
        DamageCase{"truncatedTo80Bytes", [](const QByteArray& good) { return good.first(80); },
                   Kind::keyFileUnreadable},
        DamageCase{"randomBytes",
                   [](const QByteArray&) {
                       QByteArray bytes;
                       quint32 state = 0x2545F491u;
                       for (int i = 0; i < 300; ++i) {
                           state = state * 1664525u + 1013904223u;
                           bytes.append(char(state >> 24));
                       }
                       return bytes;
                   },
                   Kind::keyFileUnreadable},
        DamageCase{"validJsonWithAValueThatIsNoBase64",
                   [](const QByteArray& good) { return withKeyValue(good, u"not base64 at all!"_s); },
                   Kind::keyFileUnreadable},
        DamageCase{"validJsonWithAValueCutShort",
                   [](const QByteArray& good) {
                       const QJsonObject root = QJsonDocument::fromJson(good).object();
                       const QString value =
                           root.value(u"items"_s).toArray()[0].toObject().value(u"value"_s).toString();
                       return withKeyValue(good, Base64::encodeToString(Base64::decode(value)->first(20)));
                   },
                   Kind::keyDamaged},
        DamageCase{"missing", [](const QByteArray&) { return std::optional<QByteArray>(); }, Kind::keyMissing}),
    [](const auto& test) { return std::string(test.param.name); });

// Delete All Local Data is the user's way to start over from a key file that cannot be read: every
// stored secret goes with it, and a fresh key can then be made and read back.
TEST(KeyFileStartOverTest, DeletingEverySecretRemovesAnUnreadableKeyFileSoAFreshKeyCanBeMade)
{
    LocalDataVault::setDataLocked(false);
    LocalDataVault::setKeyCreationAllowed(true);
    KeychainStoreFixture keychainStore(KeychainStoreKind::protectedFile);
    const QString service = keychainStore.service();
    const auto backend = std::dynamic_pointer_cast<ProtectedFileKeychainBackend>(keychainStore.reopen());
    ASSERT_TRUE(backend);
    {
        KeychainService firstRun(service, backend, nullptr, nullptr);
        LocalDataVault::sealFile("my notes", firstRun, keyAccount);
    }
    QFile file(backend->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"version\":1,\"it");
    file.close();

    KeychainService run(service, keychainStore.reopen(), nullptr, nullptr);
    ASSERT_EQ(LocalDataVault::keyCondition(run, keyAccount), LocalDataVault::KeyCondition::storeUnreadable);
    EXPECT_EQ(run.deleteAll(), 1);
    EXPECT_FALSE(QFile::exists(backend->filePath()));

    EXPECT_EQ(LocalDataVault::keyCondition(run, keyAccount), LocalDataVault::KeyCondition::missing);
    const SymmetricKey fresh = LocalDataVault::key(run, keyAccount);
    KeychainService later(service, keychainStore.reopen(), nullptr, nullptr);
    EXPECT_EQ(LocalDataVault::key(later, keyAccount).bytes(), fresh.bytes());

    // A readable key file is never removed as a whole: its items go one by one.
    EXPECT_EQ(keychainStore.reopen()->removeUnreadableStorage(), KeychainStatus::itemNotFound);
    EXPECT_TRUE(QFile::exists(backend->filePath()));
}

}  // namespace
