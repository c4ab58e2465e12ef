#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/FakeUserPresenceVerifier.h"
#include "platform/keychain/KeychainPlatform.h"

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
