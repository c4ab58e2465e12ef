// The contract every keychain store keeps, run against the fake, the protected file store and a
// real Secret Service.

#include "KeychainStoreFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::KeychainStoreFixture;
using TestSupport::KeychainStoreKind;

namespace {

class KeychainBackendTest : public ::testing::TestWithParam<KeychainStoreKind> {
protected:
    void SetUp() override
    {
        m_store = std::make_unique<KeychainStoreFixture>(GetParam());
        if (!m_store->unavailableReason().isEmpty())
            GTEST_SKIP() << m_store->unavailableReason().toStdString();
    }

    KeychainBackend& store() { return *m_store->backend(); }
    QString service() const { return m_store->service(); }

    std::unique_ptr<KeychainStoreFixture> m_store;
};

TEST_P(KeychainBackendTest, AddsOnceUpdatesInPlaceAndRemoves)
{
    const QString account = u"ai-provider-api-key"_s;
    EXPECT_EQ(store().update(service(), account, "v0"), KeychainStatus::itemNotFound);
    EXPECT_EQ(store().find(service(), account).status, KeychainStatus::itemNotFound);

    ASSERT_EQ(store().add(service(), account, "v1", KeychainProtection::userPresence), KeychainStatus::success);
    EXPECT_EQ(store().add(service(), account, "other", KeychainProtection::none), KeychainStatus::duplicateItem);

    // An update changes the value and keeps the protection.
    ASSERT_EQ(store().update(service(), account, "v2"), KeychainStatus::success);
    const KeychainLookup found = m_store->reopen()->find(service(), account);
    ASSERT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.item.value, "v2");
    EXPECT_EQ(found.item.protection, KeychainProtection::userPresence);

    EXPECT_EQ(store().remove(service(), account), KeychainStatus::success);
    EXPECT_EQ(store().remove(service(), account), KeychainStatus::itemNotFound);
    EXPECT_EQ(m_store->reopen()->find(service(), account).status, KeychainStatus::itemNotFound);
}

TEST_P(KeychainBackendTest, ReplaceSwitchesProtectionAndLeavesOneItem)
{
    const QString account = u"local-data-key"_s;
    ASSERT_EQ(store().replace(service(), account, "key", KeychainProtection::none), KeychainStatus::success);
    ASSERT_EQ(store().replace(service(), account, "key", KeychainProtection::userPresence), KeychainStatus::success);

    auto reopened = m_store->reopen();
    KeychainLookup found = reopened->find(service(), account);
    ASSERT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.item.protection, KeychainProtection::userPresence);
    EXPECT_EQ(reopened->accounts(service()).accounts, QStringList{account});

    ASSERT_EQ(store().replace(service(), account, "key2", KeychainProtection::none), KeychainStatus::success);
    found = reopened->find(service(), account);
    EXPECT_EQ(found.item.value, "key2");
    EXPECT_EQ(found.item.protection, KeychainProtection::none);
    EXPECT_EQ(reopened->accounts(service()).accounts, QStringList{account});
}

TEST_P(KeychainBackendTest, ServicesAreSeparate)
{
    const QString other = service() + u".other"_s;
    ASSERT_EQ(store().add(service(), u"a"_s, "1", KeychainProtection::none), KeychainStatus::success);
    ASSERT_EQ(store().add(service(), u"b"_s, "2", KeychainProtection::none), KeychainStatus::success);
    ASSERT_EQ(store().add(other, u"a"_s, "3", KeychainProtection::none), KeychainStatus::success);

    QStringList accounts = store().accounts(service()).accounts;
    accounts.sort();
    EXPECT_EQ(accounts, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(store().find(other, u"a"_s).item.value, "3");

    EXPECT_EQ(store().removeAll(service()), KeychainStatus::success);
    EXPECT_EQ(store().removeAll(service()), KeychainStatus::itemNotFound);
    EXPECT_TRUE(store().accounts(service()).accounts.isEmpty());
    EXPECT_EQ(store().find(other, u"a"_s).item.value, "3");
    store().removeAll(other);
}

TEST_P(KeychainBackendTest, KeepsValuesAndAccountNamesExactly)
{
    const QByteArray values[] = {
        QByteArray(),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
        QByteArray("line one\nline two\r\n\ttab"),
        QByteArray("nul\0inside", 10),
        u"ünïcödé ✓ 🔑"_s.toUtf8(),
        QByteArray(16 * 1024, 'x'),
    };
    const QString accounts[] = {
        u"plain"_s, u"service-identity.hosted"_s, u"../../outside"_s, u"a/b\\c"_s, u"ключ"_s, u"with space"_s,
    };
    for (const QString& account : accounts) {
        for (const QByteArray& value : values) {
            SCOPED_TRACE(account.toStdString() + " / " + std::to_string(value.size()) + " bytes");
            ASSERT_EQ(store().replace(service(), account, value, KeychainProtection::none), KeychainStatus::success);
            const KeychainLookup found = m_store->reopen()->find(service(), account);
            ASSERT_EQ(found.status, KeychainStatus::success);
            EXPECT_EQ(found.item.value, value);
        }
    }
    QStringList listed = store().accounts(service()).accounts;
    listed.sort();
    QStringList expected(std::begin(accounts), std::end(accounts));
    expected.sort();
    EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainBackendTest,
                         ::testing::Values(KeychainStoreKind::fake, KeychainStoreKind::protectedFile,
                                           KeychainStoreKind::secretService),
                         [](const auto& test) { return std::string(TestSupport::nameOf(test.param)); });

}  // namespace
