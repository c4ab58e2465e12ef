/*
 * Builds a fixed-size sheet that shows one redacted crash log as read-only text above a single
 * Done button. The constructor lays out the widgets and then fills the text through setReport(),
 * the same path a later change of report takes. Pressing Done runs the stored cancel action and
 * then accepts the dialog. The report is held as an optional, so the sheet can also stand open
 * with nothing to show.
 */
#include "ui/style/WindowKeys.h"
#include "ui/privacy/CrashReportReviewView.h"

#include "support/Constants.h"
#include "ui/privacy/SheetLayout.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

CrashReportReviewView::CrashReportReviewView(std::optional<CrashReportService::PendingReport> report, Action onSend,
                                             Action onCancel, QWidget* parent)
    : QDialog(parent), m_onSend(std::move(onSend)), m_onCancel(std::move(onCancel))
{
    setObjectName(u"crashReportReviewView"_s);
    setWindowTitle(u"Crash report"_s);
    WindowKeys::closeOnKeys(*this);
    setFixedSize(620, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(SheetLayout::titleRow(u"Crash report"_s, {}));

    QLabel* explanation = SheetLayout::explanation(explanationText(), DesignTokens::TextStyle::caption);
    explanation->setObjectName(u"crashExplanation"_s);
    explanation->setContentsMargins(SheetLayout::margin, 0, SheetLayout::margin, 8);
    layout->addWidget(explanation);
    layout->addWidget(SheetLayout::divider());

    // Plain text, never interpreted: the log is shown exactly as stored, selectable and wrapped to the
    // sheet's width, scrolling vertically when it is long.
    m_text = new QPlainTextEdit;
    m_text->setObjectName(u"crashReportText"_s);
    m_text->setAccessibleName(u"Crash report"_s);
    m_text->setReadOnly(true);
    // Comes after setReadOnly(), which sets interaction flags of its own and would replace these.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With no horizontal scroll bar, a long path or symbol without spaces must be broken inside
    // the word, or its end could not be read.
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The caption font must be sized in points: pointSizeF() returns -1 for a font sized in
    // pixels.
    monospaced.setPointSizeF(DesignTokens::font(DesignTokens::TextStyle::caption).pointSizeF());
    monospaced.setStyleHint(QFont::Monospace);
    monospaced.setFixedPitch(true);
    m_text->setFont(monospaced);
    // The margin lies inside the scrolled document, so the text is inset like the explanation
    // while the scroll bar stays at the sheet's edge.
    m_text->document()->setDocumentMargin(SheetLayout::margin);
    layout->addWidget(m_text, 1);
    layout->addWidget(SheetLayout::divider());

    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(SheetLayout::margin, SheetLayout::margin, SheetLayout::margin, SheetLayout::margin);
    buttonLayout->addStretch(1);
    m_done = new QPushButton(u"Done"_s);
    m_done->setObjectName(u"doneButton"_s);
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    connect(m_done, &QPushButton::clicked, this, &CrashReportReviewView::done);
    buttonLayout->addWidget(m_done);
    layout->addWidget(buttons);

    // Must follow the creation of m_text, which setReport() writes to and which has no initial
    // value before that.
    setReport(std::move(report));
    m_done->setFocus();
}

void CrashReportReviewView::setReport(std::optional<CrashReportService::PendingReport> report)
{
    m_report = std::move(report);
    // Only a missing report gives the "No report." text; a report whose redacted text is empty
    // shows a blank area.
    m_text->setPlainText(m_report ? m_report->redactedText : u"No report."_s);
}

// Takes no argument, so it hides QDialog::done(int) rather than overriding it; accept() still
// reaches the base version. The cancel action may be empty, but it must not delete the sheet,
// because accept() runs on it afterwards.
void CrashReportReviewView::done()
{
    // Acknowledge first, then close.
    if (m_onCancel)
        m_onCancel();
    accept();
}

const QString& CrashReportReviewView::explanationText()
{
    // Built on the first call and kept, so the returned reference stays valid. The adjacent
    // literals join into one string before arg() replaces %1.
    static const QString text =
        u"This is the crash log, with your home folder path removed. It contains no conversations, documents or "
        u"keys. This version of %1 sends nothing: the log stays on this computer, and Done only marks it as read."_s.arg(
            QString::fromUtf16(Constants::displayName));
    return text;
}
