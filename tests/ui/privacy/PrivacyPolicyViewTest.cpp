/*
 * Checks the privacy policy from its text up to its window. The static functions that build the
 * text are called directly with a path or a set of build services, and the last test shows the
 * widget and closes it. A path that yields no usable document gives the built-in paragraphs joined
 * into one block, while a readable document keeps its lines and has its inline Markdown turned
 * into styled runs. Documents are written to a temporary folder that each test holds until it
 * ends.
 */
#include "ui/privacy/PrivacyPolicyView.h"

#include "support/TemporaryFolder.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

TEST(PrivacyPolicyViewTest, AMissingOrUnusableDocumentGivesTheBuiltInSummaryAsOneBlock)
{
    TemporaryFolder folder;
    const QString summary = PrivacyPolicyView::fallbackParagraphs().join(u' ');
    // The joined text equals policyText's result only if that function also puts a single space
    // between paragraphs, and a newline inside any of the ten would break the one block.
    ASSERT_EQ(PrivacyPolicyView::fallbackParagraphs().size(), 10);
    EXPECT_FALSE(summary.contains(u'\n'));
    // Each path fails differently: nothing exists there, the bytes do not decode, or it names a
    // folder. In UTF-8 the byte e9 opens a three-byte sequence, and the space after it cannot
    // continue one.
    const QList<std::pair<QString, QString>> cases{
        {u"missing"_s, folder.filePath(u"nothing-here.md"_s)},
        {u"not UTF-8"_s, folder.write(u"latin1.md"_s, QByteArray("caf\xe9 and more"))},
        {u"a folder"_s, folder.path()},
    };
    for (const auto& [what, path] : cases) {
        const AttributedString text = PrivacyPolicyView::policyText(path);
        EXPECT_EQ(text.text(), summary) << what.toStdString();
        EXPECT_TRUE(text.runs().isEmpty()) << what.toStdString();
    }
    EXPECT_TRUE(summary.startsWith(u"Conversations, their titles, memory notes, document records and your Instructions "
                                   u"are encrypted on this computer with a key held in its keyring; your settings are not."_s));
}

// The summary names the search service and the web site only for a build that has them.
TEST(PrivacyPolicyViewTest, TheSummaryNamesOnlyTheServicesTheBuildHas)
{
    // Empty braces pass a value with no service set, so this result does not depend on what the
    // test build itself has configured.
    const QString without = PrivacyPolicyView::fallbackParagraphs({}).join(u' ');
    EXPECT_TRUE(without.contains(u"In Local mode the assistant may search the web with a search key of your own"_s));
    EXPECT_FALSE(without.contains(u"our search service"_s));
    EXPECT_FALSE(without.contains(u"web site"_s));
    EXPECT_TRUE(without.endsWith(u"The Network Ledger (Settings \u2192 Privacy) lists every connection Lumaret makes "
                                 u"while it runs and the feature behind each."_s));

    EXPECT_TRUE(without.contains(u"so the two random numbers Lumaret makes on this computer for them, neither derived "
                                 u"from your hardware, never leave it"_s));

    const QString with = PrivacyPolicyView::fallbackParagraphs(
                             {.builtInSearch = true, .relay = true, .makerSite = u"https://maker.example"_s})
                             .join(u' ');
    EXPECT_TRUE(with.contains(u"Our relay and web search each know this install by a different random number"_s));
    EXPECT_TRUE(with.contains(u"goes to Brave Search through our search service, unless you add your own key."_s));
    EXPECT_TRUE(with.contains(u"is on our web site at https://maker.example/privacy.html; the page at "
                              u"https://maker.example/proof.html sorts"_s));
    // A site that is not https is no site to send anyone to.
    EXPECT_FALSE(PrivacyPolicyView::fallbackParagraphs({.makerSite = u"http://maker.example"_s})
                     .join(u' ')
                     .contains(u"web site"_s));
}

TEST(PrivacyPolicyViewTest, TheDocumentKeepsItsLinesAndBlockMarkersAndStylesInlineMarkdown)
{
    TemporaryFolder folder;
    // The heading sign, the dash, the indent and the "1." must come through as plain characters.
    // Only the bold, code and link marks are consumed.
    const QString path = folder.write(
        u"PRIVACY.md"_s,
        QByteArray("# Our policy\n\n- We keep **nothing**.\n    indented `code` stays\n1. see [the page](https://example.org/p)\n"));
    const AttributedString text = PrivacyPolicyView::policyText(path);
    EXPECT_EQ(text.text(),
              u"# Our policy\n\n- We keep nothing.\n    indented code stays\n1. see the page\n"_s);
    // Offsets are looked up in the resulting text, because removing the asterisks, backquotes and
    // link address shifts everything after them from its place in the source.
    const qsizetype nothing = text.text().indexOf(u"nothing"_s);
    EXPECT_TRUE(text.attributesAt(nothing).strong);
    // Offset 0 is the heading's "#", so a heading gets no bold of its own.
    EXPECT_FALSE(text.attributesAt(0).strong);
    EXPECT_TRUE(text.attributesAt(text.text().indexOf(u"code"_s)).code);
    EXPECT_EQ(text.attributesAt(text.text().indexOf(u"the page"_s)).link, QUrl(u"https://example.org/p"_s));
}

TEST(PrivacyPolicyViewTest, TheSheetHasAFixedSizeAndSelectableTextAndDoneClosesIt)
{
    TemporaryFolder folder;
    // The sentence is 23 characters long, so this makes a line of 46,000, far more than the sheet
    // can show. Its size must not follow the text.
    const QString path = folder.write(u"PRIVACY.md"_s, QString(u"A long line of policy. "_s).repeated(2000).toUtf8());
    PrivacyPolicyView view(nullptr, path);
    view.show();
    EXPECT_EQ(view.size(), QSize(520, 480));
    EXPECT_TRUE(view.textView()->isReadOnly());
    EXPECT_TRUE(view.textView()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(view.textView()->toPlainText().startsWith(u"A long line of policy."_s));
    // A click runs its connected slots before it returns, so the sheet is already hidden at the
    // next line without an event loop.
    view.findChild<QPushButton*>(u"done"_s)->click();
    EXPECT_FALSE(view.isVisible());
}
