#include "network/ServiceIdentity.h"

#include "FakeIdentityKeychain.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using Service = ServiceIdentity::Service;

namespace {

bool isCredential(const QString& text)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{64}$"_s);
    return pattern.match(text).hasMatch();
}

// The lines written to the "app" log while it lives.
class AppLogCapture {
public:
    AppLogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&AppLogCapture::handle);
    }
    ~AppLogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static AppLogCapture*& current()
    {
        static AppLogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        AppLogCapture* self = current();
        if (self && type == QtWarningMsg && context.category && QByteArray(context.category).endsWith(".app")) {
            const std::lock_guard lock(self->m_mutex);
            self->m_lines.append(message);
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

class ServiceIdentityTest : public ::testing::Test {
protected:
    std::unique_ptr<ServiceIdentity> newRun()
    {
        return std::make_unique<ServiceIdentity>([keychain = keychain] { return keychain; });
    }

    std::shared_ptr<FakeIdentityKeychain> keychain = std::make_shared<FakeIdentityKeychain>();
};

}  // namespace

TEST_F(ServiceIdentityTest, AccountsAndRawTexts)
{
    EXPECT_EQ(ServiceIdentity::account(Service::hosted), u"service-identity.hosted"_s);
    EXPECT_EQ(ServiceIdentity::account(Service::search), u"service-identity.search"_s);
    for (const Service service : ServiceIdentity::allServices)
        EXPECT_EQ(serviceIdentityServiceFromRaw(toRaw(service)), service);
    EXPECT_EQ(serviceIdentityServiceFromRaw(u"Hosted"_s), std::nullopt);
}

TEST_F(ServiceIdentityTest, RandomCredentialsAreLowercaseHexAndNew)
{
    const QString first = ServiceIdentity::randomHexCredential();
    EXPECT_TRUE(isCredential(first)) << first.toStdString();
    EXPECT_NE(ServiceIdentity::randomHexCredential(), first);
}

TEST_F(ServiceIdentityTest, FirstUseMakesOneStoredCredentialPerService)
{
    auto identity = newRun();
    const QString hosted = identity->credential(Service::hosted);
    EXPECT_TRUE(isCredential(hosted));
    EXPECT_EQ(identity->credential(Service::hosted), hosted);
    EXPECT_EQ(keychain->stored(u"service-identity.hosted"_s), hosted);
    EXPECT_EQ(newRun()->credential(Service::hosted), hosted);

    const QString search = identity->credential(Service::search);
    EXPECT_NE(search, hosted);

    const QString newSearch = identity->resetCredential(Service::search);
    EXPECT_TRUE(isCredential(newSearch));
    EXPECT_NE(newSearch, search);
    EXPECT_EQ(identity->credential(Service::search), newSearch);
    EXPECT_EQ(identity->credential(Service::hosted), hosted);
}

TEST_F(ServiceIdentityTest, ConcurrentFirstUsesAgreeOnOneCredential)
{
    auto identity = newRun();
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = identity->credential(Service::hosted); });
    for (auto& thread : threads)
        thread.join();
    for (const QString& credential : seen)
        EXPECT_EQ(credential, seen.front());
    EXPECT_EQ(keychain->saves.load(), 1);
}

TEST_F(ServiceIdentityTest, RefusedReadsGiveOneInMemoryCredentialPerRun)
{
    keychain->refuseReads = true;
    auto identity = newRun();
    const QString first = identity->credential(Service::hosted);
    EXPECT_TRUE(isCredential(first));
    EXPECT_EQ(identity->credential(Service::hosted), first);
    EXPECT_NE(identity->credential(Service::search), first);
    EXPECT_NE(newRun()->credential(Service::hosted), first);
}

TEST_F(ServiceIdentityTest, RefusedWritesKeepTheCredentialJustMadeForTheRun)
{
    keychain->refuseWrites = true;
    auto identity = newRun();
    const QString made = identity->credential(Service::hosted);
    EXPECT_TRUE(isCredential(made));
    EXPECT_EQ(identity->credential(Service::hosted), made);
    EXPECT_EQ(keychain->stored(u"service-identity.hosted"_s), std::nullopt);
}

// A reset the keychain cannot keep still gives the run the new credential, not the stored old one.
TEST_F(ServiceIdentityTest, ARefusedResetStillReplacesTheCredentialForTheRun)
{
    auto identity = newRun();
    const QString old = identity->credential(Service::search);
    keychain->refuseWrites = true;
    const QString reset = identity->resetCredential(Service::search);
    EXPECT_NE(reset, old);
    EXPECT_EQ(identity->credential(Service::search), reset);
    EXPECT_EQ(keychain->stored(u"service-identity.search"_s), old);

    // Once the keychain keeps a credential again, the stored one is used.
    keychain->refuseWrites = false;
    const QString kept = identity->resetCredential(Service::search);
    EXPECT_EQ(identity->credential(Service::search), kept);
    EXPECT_EQ(keychain->stored(u"service-identity.search"_s), kept);
}

TEST_F(ServiceIdentityTest, StoringAnExchangedCredential)
{
    auto identity = newRun();
    const QString old = identity->credential(Service::hosted);
    const QString next = ServiceIdentity::randomHexCredential();

    keychain->refuseWrites = true;
    EXPECT_FALSE(identity->storeExchangedCredential(next, Service::hosted));
    EXPECT_EQ(identity->credential(Service::hosted), old);

    keychain->refuseWrites = false;
    EXPECT_TRUE(identity->storeExchangedCredential(next, Service::hosted));
    EXPECT_EQ(identity->credential(Service::hosted), next);
    EXPECT_EQ(keychain->stored(u"service-identity.hosted"_s), next);
}

// A credential held in memory because the keychain refused is dropped once an exchange is stored.
TEST_F(ServiceIdentityTest, AStoredExchangeReplacesTheInMemoryCredential)
{
    keychain->refuseWrites = true;
    auto identity = newRun();
    const QString inMemory = identity->credential(Service::hosted);
    keychain->refuseWrites = false;
    const QString next = ServiceIdentity::randomHexCredential();
    EXPECT_TRUE(identity->storeExchangedCredential(next, Service::hosted));
    EXPECT_NE(identity->credential(Service::hosted), inMemory);
    EXPECT_EQ(identity->credential(Service::hosted), next);
}

// Each fallback logs its one error line, and no line holds a credential.
TEST_F(ServiceIdentityTest, FallbacksLogOneLineWithoutTheCredential)
{
    struct Case {
        const char* name;
        std::function<QStringList(ServiceIdentity&, FakeIdentityKeychain&)> run;  // returns the credentials seen
        QString line;
    };
    const Case cases[] = {
        {"refused read",
         [](ServiceIdentity& identity, FakeIdentityKeychain& store) {
             store.refuseReads = true;
             return QStringList{identity.credential(Service::hosted)};
         },
         u"Keychain refused a service credential; using an in-memory one for this run"_s},
        {"refused first save",
         [](ServiceIdentity& identity, FakeIdentityKeychain& store) {
             store.refuseWrites = true;
             return QStringList{identity.credential(Service::hosted)};
         },
         u"Could not store a service credential; using an in-memory one for this run"_s},
        {"refused exchanged credential",
         [](ServiceIdentity& identity, FakeIdentityKeychain& store) {
             const QString old = identity.credential(Service::hosted);
             store.refuseWrites = true;
             const QString next = ServiceIdentity::randomHexCredential();
             identity.storeExchangedCredential(next, Service::hosted);
             return QStringList{old, next};
         },
         u"Could not store an exchanged service credential"_s},
        {"refused reset",
         [](ServiceIdentity& identity, FakeIdentityKeychain& store) {
             const QString old = identity.credential(Service::search);
             store.refuseWrites = true;
             return QStringList{old, identity.resetCredential(Service::search)};
         },
         u"Could not store a reset service credential; using an in-memory one for this run"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<FakeIdentityKeychain>();
        auto identity = newRun();
        AppLogCapture log;
        const QStringList credentials = c.run(*identity, *keychain);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 1) << lines.join(u" / "_s).toStdString();
        EXPECT_TRUE(lines.first().endsWith(c.line)) << lines.first().toStdString();
        for (const QString& credential : credentials)
            EXPECT_FALSE(lines.first().contains(credential));
    }
}
