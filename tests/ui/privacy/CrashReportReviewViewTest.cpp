#include "network/NetworkLedger.h"
#include "ui/privacy/CrashReportReviewView.h"

#include "BuildPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

using namespace Qt::StringLiterals;

namespace {

// A crash log as the crash-report service keeps it for review: read from a report file of a crashed
// run (the file beside this test) after redaction.
CrashReportService::PendingReport fixtureReport()
{
    const QString path = QStringLiteral(UI_TEST_DATA "/privacy/fixtures/crash-report.txt");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return {u"Zaravel-2026-03-07-090531.crash"_s, QFileInfo(path).lastModified(), QString::fromUtf8(file.readAll())};
}

// The sheet with actions that count their calls, shown.
class CrashReportReviewViewTest : public ::testing::Test {
protected:
    void open(std::optional<CrashReportService::PendingReport> report)
    {
        sheet = std::make_unique<CrashReportReviewView>(
            std::move(report), [this] { ++sends; },
            [this] {
                ++cancels;
                visibleAtCancel = sheet->isVisible();
            });
        sheet->show();
        ledgerRevision = NetworkLedger::shared().revision();
    }

    std::unique_ptr<CrashReportReviewView> sheet;
    int sends = 0;
    int cancels = 0;
    bool visibleAtCancel = false;
    quint64 ledgerRevision = 0;
};

TEST_F(CrashReportReviewViewTest, ShowsTheRedactedLogVerbatimAndDoneAcknowledgesWithoutSending)
{
    const CrashReportService::PendingReport report = fixtureReport();
    ASSERT_TRUE(report.redactedText.contains(u"**Thread 0 Crashed:** [main] `QWidget::repaint()`"_s));
    open(report);

    EXPECT_EQ(sheet->size(), QSize(620, 520));
    EXPECT_TRUE(sheet->findChild<QLabel*>(u"crashExplanation"_s)
                    ->text()
                    .startsWith(u"This is the crash log, with your home folder path removed."_s));
    QPlainTextEdit* text = sheet->reportText();
    // Markdown-like characters stay as they were stored.
    EXPECT_EQ(text->toPlainText(), report.redactedText);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // Monospaced is what the sheet asks for; which face answers depends on the fonts installed.
    EXPECT_TRUE(text->font().fixedPitch());
    EXPECT_EQ(text->font().styleHint(), QFont::Monospace);
    // The user can select all of it and copy it.
    text->selectAll();
    EXPECT_EQ(text->textCursor().selectedText().size(), report.redactedText.size());

    sheet->doneButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(visibleAtCancel);  // acknowledged first, then closed
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(NetworkLedger::shared().revision(), ledgerRevision);
}

TEST_F(CrashReportReviewViewTest, WithoutAReportItSaysSoAndDoneStillAcknowledges)
{
    open(std::nullopt);
    EXPECT_EQ(sheet->reportText()->toPlainText(), u"No report."_s);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sends, 0);
}

TEST_F(CrashReportReviewViewTest, ClosingAnyOtherWayLeavesTheReportPending)
{
    open(fixtureReport());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(sends, 0);
}

TEST_F(CrashReportReviewViewTest, ALongLogScrollsAndWrapsInsideTheFixedSheet)
{
    CrashReportService::PendingReport report = fixtureReport();
    for (int i = 0; i < 400; ++i)
        report.redactedText += u"%1 frame with a long symbol name "_s.arg(i).repeated(4) + u'\n';
    open(report);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->size(), QSize(620, 520));
    EXPECT_GT(sheet->reportText()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(sheet->reportText()->horizontalScrollBar()->maximum(), 0);

    // The content follows the pending report.
    sheet->setReport(std::nullopt);
    EXPECT_EQ(sheet->reportText()->toPlainText(), u"No report."_s);
}

}  // namespace
