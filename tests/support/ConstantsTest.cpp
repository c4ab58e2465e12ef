/*
 * Pins the application's fixed strings, the document types it accepts and the flag that marks a
 * test run. Most checks compare with literals written out again here, so a changed constant fails
 * until the test is changed too. The last test alters state shared by the whole program and puts
 * it back.
 */
#include "support/Constants.h"

#include <gtest/gtest.h>

namespace {

TEST(ConstantsTest, NamesAreFixed)
{
    EXPECT_EQ(QString::fromUtf16(Constants::displayName), QStringLiteral("Lumaret"));
    EXPECT_EQ(QString::fromUtf16(Constants::productWord), QStringLiteral("Zaravel"));
    EXPECT_EQ(QString::fromUtf16(Constants::bundleIdentifier), QStringLiteral("app.zaravel.Lumaret"));
    // The identifier exists in two encodings, and this keeps them from drifting apart.
    EXPECT_EQ(QString::fromUtf8(Constants::bundleIdentifierUtf8), QString::fromUtf16(Constants::bundleIdentifier));
}

TEST(ConstantsTest, SupportedDocumentExtensions)
{
    EXPECT_EQ(Constants::supportedDocumentExtensions(),
              (QSet<QString>{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("markdown"),
                             QStringLiteral("rtf"), QStringLiteral("pdf")}));

    // Only the text after the last dot counts, in either case: "report.MD" passes, while
    // "archive.tar.gz" is judged by "gz". A bare "md" has no dot and "trailing." has nothing after
    // it, so neither has an extension to match.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"report.MD", true},  {"report.markdown", true}, {"notes.txt", true}, {"paper.PDF", true},
        {"letter.rtf", true}, {"report.docx", false},    {"README", false},   {"archive.tar.gz", false},
        {"md", false},        {"trailing.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Constants::isSupportedDocument(QString::fromUtf8(c.name)), c.accepted) << c.name;
}

TEST(ConstantsTest, DefaultSystemPrompt)
{
    const QString& prompt = Constants::defaultSystemPrompt();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are Lumaret, a private AI assistant on the user's computer.")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("explain that you can only see what the user shares with you.")));
    // The prompt is one paragraph; the literal below is split only in the source.
    EXPECT_FALSE(prompt.contains(u'\n'));
    EXPECT_EQ(prompt,
              QStringLiteral("You are Lumaret, a private AI assistant on the user's computer. You are helpful, calm and "
                             "concise, and you respect the user's privacy. You do not claim to see the user's "
                             "screen, applications, windows, or files unless the user has explicitly provided "
                             "that content in this conversation. If asked about something on the user's screen "
                             "that was not provided, explain that you can only see what the user shares with you."));
}

TEST(ConstantsTest, TheTestHostIsSetInCodeAndNotByTheEnvironment)
{
    EXPECT_TRUE(Constants::isRunningUnitTests()) << "the test program's main sets the flag";

    // The flag is cleared first, otherwise the check below could not tell whether the variables
    // had any effect. One variable is set but empty and the other has a value, so neither presence
    // nor content may turn the flag on.
    Constants::setRunningUnitTests(false);
    qputenv("XCTestConfigurationFilePath", "");
    qputenv("XCTestBundlePath", "/tmp/x");
    EXPECT_FALSE(Constants::isRunningUnitTests()) << "no environment variable turns the test host on";
    qunsetenv("XCTestConfigurationFilePath");
    qunsetenv("XCTestBundlePath");
    // Later tests in this program rely on the flag. The check above is an EXPECT, which goes on
    // after a failure, so this line is still reached.
    Constants::setRunningUnitTests(true);
    EXPECT_TRUE(Constants::isRunningUnitTests());
}

}  // namespace
