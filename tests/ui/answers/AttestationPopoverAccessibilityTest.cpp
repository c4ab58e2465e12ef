// What a keyboard and screen-reader user finds of the proof popover: a dialog named by its title
// and described by its caption, the keyboard on its Copy button once it opens, and each value read
// in full where the line shortens it.

#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "ui/answers/AttestationPopoverView.h"

#include <QtGui/QAccessible>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Opens the proof popover on one fixed verified entry and asks Qt's accessibility interface about
// it, so the checks see what assistive technology is told and not only what is painted. One test
// shows the popover from an anchor window and checks its role, name, description and keyboard
// focus. The other never shows it and compares the names of its value labels with the rows behind
// them. The builder takes only the model name, since its length decides whether a line has to be
// shortened.
ProofLedger::Entry verifiedEntry(QString model)
{
    ProofLedger::Attestation proof;
    proof.stackLabel = u"stack"_s;
    proof.nonce = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    proof.mrtd = QByteArray::fromHex("0a0b0c0d0e0f10111213");
    proof.verifiedGPUCount = 2;
    proof.requiresGPUEvidence = true;
    // One second before the turn's start at 15:42:07, so the check counts as made for this turn.
    proof.verifiedAt = QDateTime(QDate(2026, 3, 4), QTime(15, 42, 6), Qt::UTC);
    ProofLedger::Entry made;
    made.startedAt = QDateTime(QDate(2026, 3, 4), QTime(15, 42, 7), Qt::UTC);
    made.place = ProofLedger::Place::verifiedEnclave(std::move(model));
    made.attestation = std::move(proof);
    return made;
}

}  // namespace

TEST(AttestationPopoverAccessibilityTest, OpensAsADialogNamedByItsTitleWithTheKeyboardOnCopy)
{
    ManualClock clock;
    QWidget anchor;
    anchor.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    anchor.show();
    AttestationPopoverView popover(verifiedEntry(u"gpt-oss-120b"_s), clock);
    popover.showBelow(&anchor, QRect(100, 40, 40, 20));

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&popover);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Dialog);
    EXPECT_EQ(element->text(QAccessible::Name), u"Private cloud · hardware verified"_s);
    EXPECT_TRUE(element->text(QAccessible::Description).startsWith(u"Before sending, this computer checked"_s));
    // focusWidget() gives the child that holds the focus within this window, so the check does not
    // depend on the test platform making the window active.
    EXPECT_EQ(popover.focusWidget(), popover.copyButton()) << "a screen reader announces what has the keyboard";
}

TEST(AttestationPopoverAccessibilityTest, EachValueIsReadInFullWhereItsLineShortensIt)
{
    ManualClock clock;
    const QString model = u"deepseek-r1-distill-llama-70b-instruct-q4_K_M"_s;
    AttestationPopoverView popover(verifiedEntry(model), clock);
    QStringList read;
    QStringList shown;
    // The labels are found by their object name and come in child order, which has to be the order
    // of rows() for the lists to compare equal.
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
