// The keychain's user-presence check over the user authentication, and the confirmation that keeps
// one authenticated read from asking the user twice.

#include "platform/auth/AuthenticatorPresenceVerifier.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/auth/PresenceConfirmation.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using Verdict = UserPresenceVerifier::Outcome;
using Authentication = UserAuthenticator::Outcome;

namespace {

const QString reason = u"unlock Lumaret"_s;

// An unavailable authentication has no verdict of its own and ends as failed. The list of reasons
// also shows that each verify() asks exactly once and passes its reason on unchanged.
TEST(AuthenticatorPresenceVerifierTest, ConfirmsOnlyWhatTheUserAuthenticated)
{
    struct Case {
        Authentication authentication;
        Verdict expected;
    };
    for (const Case& c : {Case{Authentication::succeeded, Verdict::confirmed},
                          Case{Authentication::failed, Verdict::failed},
                          Case{Authentication::cancelled, Verdict::cancelled},
                          Case{Authentication::unavailable, Verdict::failed}}) {
        auto authenticator = std::make_shared<FakeUserAuthenticator>(true, c.authentication);
        AuthenticatorPresenceVerifier verifier(authenticator);

        EXPECT_EQ(verifier.verify(reason), c.expected) << int(c.authentication);
        EXPECT_EQ(authenticator->reasons(), QStringList{reason});
    }
}

TEST(AuthenticatorPresenceVerifierTest, IsAvailableOnlyWhenTheUserCanAuthenticate)
{
    auto authenticator = std::make_shared<FakeUserAuthenticator>(false);
    AuthenticatorPresenceVerifier verifier(authenticator);
    EXPECT_FALSE(verifier.isAvailable());

    // The same verifier changes its answer, so availability is asked of the authenticator on each
    // call and not remembered from construction.
    authenticator->setAvailable(true);
    EXPECT_TRUE(verifier.isAvailable());
    EXPECT_FALSE(AuthenticatorPresenceVerifier(nullptr).isAvailable());
}

// The authenticator refuses everyone here, so any check the confirmation does not answer fails.
TEST(AuthenticatorPresenceVerifierTest, AConfirmationAnswersOneCheckForItsReasonOnItsThread)
{
    auto authenticator = std::make_shared<FakeUserAuthenticator>(true, Authentication::failed);
    AuthenticatorPresenceVerifier verifier(authenticator);

    {
        // It needs a name: an unnamed temporary would end with this statement and confirm nothing
        // below.
        const PresenceConfirmation confirmed(reason);

        EXPECT_EQ(verifier.verify(u"read a token"_s), Verdict::failed) << "another reason asks the user";
        // Starts as confirmed, so the check fails if the thread does not store a verdict. join()
        // makes the result ready to read.
        Verdict onOtherThread = Verdict::confirmed;
        std::thread([&] { onOtherThread = verifier.verify(reason); }).join();
        EXPECT_EQ(onOtherThread, Verdict::failed) << "another thread asks the user";

        // Still confirmed after two refusals, so a check for another reason or on another thread
        // does not use the confirmation up.
        EXPECT_EQ(verifier.verify(reason), Verdict::confirmed);
        EXPECT_EQ(verifier.verify(reason), Verdict::failed) << "a confirmation is used once";
    }
    {
        const PresenceConfirmation confirmed(reason);
    }
    EXPECT_EQ(verifier.verify(reason), Verdict::failed) << "a confirmation ends with its scope";

    // Five checks but four questions: the one answered by the confirmation never reached the
    // authenticator. The three plain reasons come from the other thread, the second use and the
    // check after the scope.
    EXPECT_EQ(authenticator->reasons(), (QStringList{u"read a token"_s, reason, reason, reason}));
}

}  // namespace
