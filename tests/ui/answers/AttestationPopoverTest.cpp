// The proof popover: its texts for each state of the entry (no attestation, checked this turn or
// earlier, graphics-chip evidence), the shortened hex values, the copied proof, where it opens, and
// what a keyboard and screen-reader user finds of it.

#include "network/ProofLedger.h"
#include "rendering/HexDisplay.h"
#include "support/Clock.h"
#include "system/Clipboard.h"
#include "ui/answers/AttestationPopoverView.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks the proof popover against entries built around one fixed turn start, so the distance
// between check and turn is exact and does not depend on when the tests run. The helpers make an
// attestation, wrap it in an entry and read the labels back as a list; the tests then compare that
// list, the rows behind it or the static text functions with literal wording. Copying and
// placement go through the real clipboard and screen, while a manual clock stands in for time, so
// the clipboard's two minutes pass at once.
const QDateTime turnStart(QDate(2026, 3, 4), QTime(15, 42, 7), Qt::UTC);

// A positive argument puts the check before the turn and a negative one after it: 500 gives
// 15:42:06.500, and -3000 gives 15:42:10.
ProofLedger::Attestation attestation(qint64 verifiedMsBeforeTurn = 500)
{
    ProofLedger::Attestation made;
    made.stackLabel = u"stack"_s;
    made.nonce = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    made.mrtd = QByteArray::fromHex("0a0b0c0d0e0f10111213");
    made.verifiedGPUCount = 2;
    made.requiresGPUEvidence = true;
    made.verifiedAt = turnStart.addMSecs(-verifiedMsBeforeTurn);
    return made;
}

// Passing std::nullopt still yields a verified place, so a test can take away the proof alone.
ProofLedger::Entry entry(std::optional<ProofLedger::Attestation> proof, QString model = u"gpt-oss-120b"_s)
{
    ProofLedger::Entry made;
    made.startedAt = turnStart;
    made.place = ProofLedger::Place::verifiedEnclave(std::move(model));
    made.attestation = std::move(proof);
    return made;
}

// The texts of the popover's labels, in order, without the symbol.
QStringList labelTexts(const AttestationPopoverView& view)
{
    QStringList texts;
    // Without a name filter this finds labels at any depth in child order, so comparing the list
    // also pins the order in which the texts appear.
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// The wording is written out here instead of being taken from the view, so a changed text fails a
// test.
const QString title = u"Private cloud · hardware verified"_s;
const QString caption = u"Before sending, this computer checked that the server is genuine sealed hardware and encrypted your "
                        u"message to it. It does not check every program the server's operator runs."_s;
const QString footnote = u"Encrypted in transit. The server reads this turn's words to write the reply; Zaravel's relay cannot."_s;
const QString footer = u"Every turn: Settings \u2192 Privacy \u2192 Proof"_s;

}  // namespace

TEST(AttestationPopoverTest, WithoutAttestationOnlyTitleCaptionAndFooterShow)
{
    ManualClock clock;
    AttestationPopoverView view(entry(std::nullopt), clock);
    EXPECT_EQ(labelTexts(view), (QStringList{title, caption, footer}));
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_EQ(view.copyButton()->text(), u"Copy Proof JSON"_s);
    EXPECT_EQ(view.width(), 340);
}

TEST(AttestationPopoverTest, AVerifiedEntryShowsItsFiveRowsAndTheFootnote)
{
    ManualClock clock;
    AttestationPopoverView view(entry(attestation()), clock);
    // The text is taken from the view's own formatter, because the hour and its format may depend
    // on the machine's time zone and locale. The checks below then pin only the seconds, 06 from
    // 15:42:06.500, and the absence of the year.
    const QString time = AttestationPopoverView::timeOfDay(turnStart.addMSecs(-500));
    // The 32-byte nonce has 64 hex digits and keeps its first ten and last six; the 10-byte image
    // value has 20 digits and stays whole.
    EXPECT_EQ(labelTexts(view), (QStringList{title, caption, u"Model asked for"_s, u"gpt-oss-120b"_s, u"Checked by this computer"_s,
                                             time, u"Graphics chips"_s, u"2 checked"_s, u"One-time number"_s,
                                             u"0011223344…ddeeff"_s, u"Base system image"_s,
                                             u"0a0b0c0d0e0f10111213"_s, footnote, footer}));
    EXPECT_TRUE(time.contains(u"06"_s)) << "the time of day has seconds: " << time.toStdString();
    EXPECT_FALSE(time.contains(u"2026"_s)) << "and no date";
    EXPECT_EQ(AttestationPopoverView::footnote(), footnote);
}

// The limit is inclusive: 2000 ms before the turn still counts as this turn's check, 2500 does
// not. A check made after the start counts too, since its distance before the turn is negative.
// Each case is read from the static function and from the second row, so the two cannot drift
// apart.
TEST(AttestationPopoverTest, CheckedByThisMacOnlyWithinTwoSecondsBeforeTheTurn)
{
    const std::pair<qint64, QString> cases[] = {
        {1500, u"Checked by this computer"_s},
        {2000, u"Checked by this computer"_s},
        {2500, u"Checked earlier"_s},
        {-3000, u"Checked by this computer"_s},  // verified after the turn began
        {600000, u"Checked earlier"_s},
    };
    for (const auto& [before, label] : cases) {
        EXPECT_EQ(AttestationPopoverView::checkedLabel(entry(attestation(before))), label) << before;
        ManualClock clock;
        AttestationPopoverView view(entry(attestation(before)), clock);
        ASSERT_EQ(view.rows().size(), 5);
        EXPECT_EQ(view.rows()[1].label, label);
    }
}

// A positive count is shown whether or not evidence is required. At zero the requirement chooses
// the wording: "no proof" where evidence was due, "not checked on this server" where it was not. A
// count of -1 with evidence required reads like zero.
TEST(AttestationPopoverTest, GraphicsChipsSayHowManyOrWhyNone)
{
    struct Case {
        qint64 count;
        bool required;
        QString text;
    };
    const Case cases[] = {
        {1, false, u"1 checked"_s},
        {8, true, u"8 checked"_s},
        {0, true, u"no proof"_s},
        {0, false, u"not checked on this server"_s},
        {-1, true, u"no proof"_s},
    };
    for (const Case& c : cases) {
        ProofLedger::Attestation proof = attestation();
        proof.verifiedGPUCount = c.count;
        proof.requiresGPUEvidence = c.required;
        EXPECT_EQ(AttestationPopoverView::graphicsChipsText(proof), c.text) << c.count << c.required;
    }
}

TEST(AttestationPopoverTest, LongValuesStayOnOneLineShortenedInTheMiddle)
{
    ManualClock clock;
    const QString model = u"a-very-long-model-name-that-goes-on-past-the-popover-edge-q4_K_M"_s;
    ProofLedger::Attestation proof = attestation();
    proof.nonce = QByteArray(11, '\x7f');  // 22 digits: shortened by the hex display
    AttestationPopoverView view(entry(proof, model), clock);
    // Two kinds of shortening meet here. The row keeps the model name whole and only its label
    // cuts it to fit, while the nonce is already shortened in the row's value.
    EXPECT_EQ(view.rows()[0].value, model);
    EXPECT_EQ(view.rows()[3].value, u"7f7f7f7f7f…7f7f7f"_s);

    const QList<QLabel*> values = view.findChildren<QLabel*>(u"value"_s);
    ASSERT_EQ(values.size(), 5);
    const QString shown = values[0]->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Only a few characters at either end are pinned, because where the cut falls depends on the
    // font's widths.
    EXPECT_TRUE(shown.startsWith(u"a-very"_s));
    EXPECT_TRUE(shown.endsWith(u"K_M"_s));
    EXPECT_FALSE(values[0]->wordWrap());
    EXPECT_EQ(values[0]->toolTip(), model);
}

TEST(AttestationPopoverTest, CopyProofPutsTheLedgersExportOfThisTurnOnTheClipboardForTwoMinutes)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(16, 0), Qt::UTC));
    const ProofLedger::Entry shown = entry(attestation());
    AttestationPopoverView view(shown, clock);
    Clipboard::clearCopiedText();
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);

    // Computed before the clock advances, since the export is given the current time and has to
    // match the one made at the click.
    const QString expected = ProofLedger::exportJSON({shown}, ProofLedger::appVersion(), clock.now());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // The hex pieces are joined with nothing between them, so the nonce must stand in the export
    // as one unbroken run.
    EXPECT_TRUE(expected.contains(HexDisplay::hexString(shown.attestation->nonce).join(QString())));
    // The two calls close in on the limit: the text is still there at 119 seconds and gone at
    // exactly 120. No event loop runs in between, so advancing the clock is enough to empty the
    // clipboard.
    clock.advance(119s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    clock.advance(1s);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST(AttestationPopoverTest, OpensUnderItsAnchorOrOverItWhenTheScreenEndsBelow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget anchor;
    // The anchor covers the available screen, so rectangles given in its coordinates can be placed
    // by their distance from the screen's edges.
    anchor.setGeometry(screen);
    anchor.show();
    ManualClock clock;

    AttestationPopoverView below(entry(attestation()), clock);
    const QRect high(screen.width() / 2 - 20, 40, 40, 20);
    below.showBelow(&anchor, high);
    EXPECT_GT(below.geometry().top(), anchor.mapToGlobal(high.bottomLeft()).y());
    below.hide();

    AttestationPopoverView above(entry(attestation()), clock);
    // Starts 40 pixels above the bottom and is 20 high, leaving about 20 pixels below it, too few
    // for the popover, so showBelow has to turn upwards.
    const QRect low(screen.width() / 2 - 20, screen.height() - 40, 40, 20);
    above.showBelow(&anchor, low);
    EXPECT_LT(above.geometry().bottom(), anchor.mapToGlobal(low.topLeft()).y()) << "no room below: it opens above";
    EXPECT_TRUE(screen.contains(above.geometry()));
    above.hide();

    // This one asks for the upper side from the start, and with the shorter popover that has no
    // rows.
    AttestationPopoverView preferred(entry(std::nullopt), clock);
    preferred.showAbove(&anchor, low);
    EXPECT_LT(preferred.geometry().bottom(), anchor.mapToGlobal(low.topLeft()).y());
    preferred.hide();
}

TEST(AttestationPopoverTest, OpensAsADialogNamedByItsTitleWithTheKeyboardOnCopy)
{
    ManualClock clock;
    QWidget anchor;
    anchor.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    anchor.show();
    AttestationPopoverView popover(entry(attestation()), clock);
    popover.showBelow(&anchor, QRect(100, 40, 40, 20));

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&popover);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Dialog);
    EXPECT_EQ(element->text(QAccessible::Name), title);
    // The whole caption has to be the description, so a screen reader user also hears the limit
    // stated in its last sentence.
    EXPECT_EQ(element->text(QAccessible::Description), caption);
    EXPECT_EQ(popover.focusWidget(), popover.copyButton()) << "a screen reader announces what has the keyboard";
}

// The popover is never shown here, so names and shortened texts have to be in place once it is
// built. The row values are the reference: the accessible names must equal them, while the visible
// texts must differ in at least one line, which the long model name brings about. Without that
// second check the test would also pass if nothing had been shortened.
TEST(AttestationPopoverTest, ScreenReadersReadEachValueInFullWhereItsLineShortensIt)
{
    ManualClock clock;
    AttestationPopoverView popover(entry(attestation(), u"deepseek-r1-distill-llama-70b-instruct-q4_K_M"_s), clock);
    QStringList read;
    QStringList shown;
    for (QLabel* label : popover.findChildren<QLabel*>(u"value"_s)) {
        read << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        shown << label->text();
    }
    QStringList values;
    for (const AttestationPopoverView::Row& row : popover.rows())
        values << row.value;
    EXPECT_EQ(read, values);
    EXPECT_NE(shown, values) << "the fixture's long values are shortened on screen";
}
