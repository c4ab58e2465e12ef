#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/FakeUserPresenceVerifier.h"
#include "platform/keychain/KeychainPlatform.h"
#include "support/Log.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The test program sets the test-host flag, so the process's store must be the in-memory one and
// never the user's keyring or secrets file.
TEST(KeychainPlatformTest, TheTestHostNeverReachesTheUsersSecrets)
{
    EXPECT_NE(std::dynamic_pointer_cast<FakeKeychainBackend>(KeychainPlatform::backend()), nullptr);
    EXPECT_EQ(KeychainPlatform::backend(), KeychainPlatform::backend());
    EXPECT_EQ(KeychainPlatform::legacyBackend(), nullptr);
}

TEST(KeychainPlatformTest, UserPresenceIsUnavailableUntilAVerifierIsInstalled)
{
    const auto verifier = KeychainPlatform::userPresenceVerifier();
    EXPECT_FALSE(verifier->isAvailable());
    EXPECT_EQ(verifier->verify(u"unlock Lumaret"_s), UserPresenceVerifier::Outcome::failed);

    const auto installed = std::make_shared<FakeUserPresenceVerifier>(true, UserPresenceVerifier::Outcome::cancelled);
    KeychainPlatform::installUserPresenceVerifier(installed);
    EXPECT_TRUE(verifier->isAvailable());
    EXPECT_EQ(verifier->verify(u"unlock Lumaret"_s), UserPresenceVerifier::Outcome::cancelled);
    EXPECT_EQ(installed->reasons(), QStringList{u"unlock Lumaret"_s});

    KeychainPlatform::installUserPresenceVerifier(nullptr);
    EXPECT_FALSE(verifier->isAvailable());
}

// Without a Secret Service the log says why none answered, in the library's words, while the
// folder of the file store, which names the user's home, stays private.
TEST(KeychainPlatformTest, TheLogSaysWhyNoSecretServiceAnsweredAndKeepsTheFolderPrivate)
{
    ASSERT_FALSE(Log::privateDataVisible());
    const TestSupport::TemporaryFolder folder;
    const QString reason = u"Cannot autolaunch D-Bus without X11 $DISPLAY"_s;
    const LogCapture log("app");
    const KeychainPlatform::Stores stores = KeychainPlatform::storesFor(nullptr, folder.path(), reason);
    EXPECT_EQ(stores.legacy, nullptr);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"No Secret Service answered (Cannot autolaunch D-Bus without X11 $DISPLAY); stored secrets are "
                        u"kept in the protected file store in <private>"_s);
    EXPECT_FALSE(lines[0].contains(folder.path()));

    // A Secret Service that answered is used and nothing is logged.
    const LogCapture quiet("app");
    const auto service = std::make_shared<FakeKeychainBackend>();
    EXPECT_EQ(KeychainPlatform::storesFor(service, folder.path(), QString()).primary, service);
    EXPECT_TRUE(quiet.lines().isEmpty());
}
