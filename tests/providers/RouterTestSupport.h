#pragma once

#include "providers/AIRequestRouter.h"

#include "ProviderTestSupport.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "store/InMemoryKeychainService.h"

#include <gtest/gtest.h>

#include <memory>

namespace RouterTest {

using namespace Qt::StringLiterals;

// A router over fresh in-memory settings and keychain.
class RouterFixture : public ::testing::Test {
protected:
    RouterFixture()
        : settings(std::make_shared<InMemorySettingsRepository>()),
          router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(ProviderTest::testSession()),
                 std::make_unique<OllamaNativeProvider>(ProviderTest::testSession()))
    {
        router.setHostedCredentialSource([] { return u"abc123"_s; });
        router.setSetupSession(ProviderTest::testSession(EgressFeature::aiSetup));
    }

    // Private cloud off, relay sealed and reported: the chat goes where the base URL says.
    void useOwnSource(const QString& baseURL, const QString& model)
    {
        settings.setHostedChatEnabled(false);
        settings.setHostedRelayEncrypted(true);
        settings.setHostedRelayStateKnown(true);
        settings.setBaseURLString(baseURL);
        settings.setModel(model);
    }

    SettingsStore settings;
    InMemoryKeychainService keychain;
    AIRequestRouter router;
};

}  // namespace RouterTest
