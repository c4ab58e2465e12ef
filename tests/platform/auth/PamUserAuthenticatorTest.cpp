// The PAM authenticator against PAM stacks of the test's own, read from a private folder through
// pam_start_confdir: pam_permit and pam_deny for the plain outcomes, and pam_exec with a small
// script that checks the password the conversation handed over.

#include "platform/auth/FakePasswordPrompter.h"
#include "platform/auth/PamUserAuthenticator.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Outcome = UserAuthenticator::Outcome;

namespace {

const QByteArray rightPassword = "correct horse battery staple";

// A folder of PAM service files, one per stack the tests use.
class PamStacks {
public:
    PamStacks()
    {
        // pam_exec hands the password to the script on its standard input, ended by a zero byte.
        const QString checker = m_folder.write(u"check-password.sh"_s,
                                               "#!/bin/sh\n"
                                               "given=$(tr -d '\\000')\n"
                                               "[ \"$given\" = '" + rightPassword + "' ]\n");
        write(u"permit"_s, "auth required pam_permit.so\naccount required pam_permit.so\n");
        write(u"deny"_s, "auth required pam_deny.so\naccount required pam_permit.so\n");
        write(u"account-refused"_s, "auth required pam_permit.so\naccount required pam_deny.so\n");
        write(u"password"_s, "auth required pam_exec.so expose_authtok quiet /bin/sh " + checker.toUtf8() +
                                  "\naccount required pam_permit.so\n");
    }

    QString folder() const { return m_folder.path(); }

private:
    void write(const QString& service, const QByteArray& text) { m_folder.write(service, text); }

    TestSupport::TemporaryFolder m_folder;
};

class PamUserAuthenticatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PamUserAuthenticator probe(std::make_shared<FakePasswordPrompter>(), u"permit"_s, m_stacks.folder());
        if (!probe.canAuthenticate())
            GTEST_SKIP() << "PAM cannot start a stack from a private folder here (pam_start_confdir with "
                            "pam_permit.so failed), so the PAM authenticator cannot be exercised";
    }

    PamStacks m_stacks;
};

struct StackCase {
    const char* name;
    const char* service;
    std::optional<QByteArray> typedPassword;  // nothing: the user cancels the password dialog
    Outcome expected;
    int expectedPrompts;
};

class PamStackOutcomeTest : public PamUserAuthenticatorTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(PamStackOutcomeTest, ReportsTheStacksVerdict)
{
    const StackCase& stackCase = GetParam();
    auto prompter = std::make_shared<FakePasswordPrompter>(stackCase.typedPassword);
    PamUserAuthenticator authenticator(prompter, QString::fromUtf8(stackCase.service), m_stacks.folder());

    EXPECT_EQ(authenticator.authenticate(u"unlock Lumaret"_s), stackCase.expected);

    ASSERT_EQ(prompter->reasons().size(), stackCase.expectedPrompts);
    for (const QString& reason : prompter->reasons())
        EXPECT_EQ(reason, u"unlock Lumaret"_s);
    for (const QString& prompt : prompter->prompts())
        EXPECT_FALSE(prompt.isEmpty()) << "the system's own request is passed to the dialog";
    // The dialog, kept up while an answer is checked, is told once that the authentication is over.
    QStringList calls(stackCase.expectedPrompts, u"asked"_s);
    calls.append(u"ended"_s);
    EXPECT_EQ(prompter->calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, PamStackOutcomeTest,
    ::testing::Values(StackCase{"permit", "permit", std::nullopt, Outcome::succeeded, 0},
                      StackCase{"deny", "deny", rightPassword, Outcome::failed, 0},
                      StackCase{"accountRefused", "account-refused", rightPassword, Outcome::failed, 0},
                      StackCase{"rightPassword", "password", rightPassword, Outcome::succeeded, 1},
                      StackCase{"wrongPassword", "password", QByteArray("correct horse"), Outcome::failed, 3},
                      StackCase{"cancelled", "password", std::nullopt, Outcome::cancelled, 1}),
    [](const ::testing::TestParamInfo<StackCase>& param) { return std::string(param.param.name); });

// A refused password is asked for again in the dialog, which says that it was not right; the
// right one then passes, a cancel ends it, and three refused ones fail.
TEST_F(PamUserAuthenticatorTest, ARefusedPasswordIsAskedForAgainSayingItWasNotRight)
{
    const QByteArray wrong = "correct horse";
    struct Case {
        const char* name;
        QList<std::optional<QByteArray>> answers;
        Outcome expected;
    };
    const QList<Case> cases{
        {"wrongThenRight", {wrong, rightPassword}, Outcome::succeeded},
        {"twiceWrongThenRight", {wrong, wrong, rightPassword}, Outcome::succeeded},
        {"wrongThenCancelled", {wrong, std::nullopt}, Outcome::cancelled},
        {"threeTimesWrong", {wrong, wrong, wrong, rightPassword}, Outcome::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prompter = std::make_shared<FakePasswordPrompter>(std::nullopt);
        prompter->setNextAnswers(c.answers);
        PamUserAuthenticator authenticator(prompter, u"password"_s, m_stacks.folder());

        EXPECT_EQ(authenticator.authenticate(u"unlock Lumaret"_s), c.expected);

        const QStringList prompts = prompter->prompts();
        ASSERT_EQ(prompts.size(), std::min<qsizetype>(c.answers.size(), 3));
        EXPECT_EQ(prompter->calls().count(u"ended"_s), 1);
        EXPECT_EQ(prompter->calls().constLast(), u"ended"_s);
        EXPECT_FALSE(prompts.first().contains(PamUserAuthenticator::wrongPasswordNotice()));
        for (qsizetype i = 1; i < prompts.size(); ++i)
            EXPECT_TRUE(prompts[i].startsWith(PamUserAuthenticator::wrongPasswordNotice() + u'\n')) << prompts[i].toStdString();
    }
}

TEST_F(PamUserAuthenticatorTest, WithoutAPasswordDialogNobodyCanBeAsked)
{
    PamUserAuthenticator authenticator(nullptr, u"permit"_s, m_stacks.folder());

    EXPECT_FALSE(authenticator.canAuthenticate());
    EXPECT_EQ(authenticator.authenticate(u"unlock Lumaret"_s), Outcome::unavailable);
}

TEST_F(PamUserAuthenticatorTest, AStackWithoutAServiceFileNeverSucceeds)
{
    auto prompter = std::make_shared<FakePasswordPrompter>(rightPassword);
    PamUserAuthenticator authenticator(prompter, u"no-such-stack"_s, m_stacks.folder());

    EXPECT_NE(authenticator.authenticate(u"unlock Lumaret"_s), Outcome::succeeded);
}

}  // namespace
