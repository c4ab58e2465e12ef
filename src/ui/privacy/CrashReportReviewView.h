#pragma once

#include "system/CrashReportService.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

// The sheet in which the user reads the crash log of an earlier run, as the crash-report service
// redacted it, and acknowledges it. The sheet sends nothing and writes nothing: this version offers
// no sending, so no control runs `onSend`. "Done" (also Return) runs `onCancel` and then closes the
// sheet; a sheet closed any other way leaves the report pending.
class CrashReportReviewView final : public QDialog {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    CrashReportReviewView(std::optional<CrashReportService::PendingReport> report, Action onSend, Action onCancel,
                          QWidget* parent = nullptr);

    // Shows another report (none: "No report."), as when the pending report changes while open.
    void setReport(std::optional<CrashReportService::PendingReport> report);
    const std::optional<CrashReportService::PendingReport>& report() const { return m_report; }

    QPlainTextEdit* reportText() const { return m_text; }
    QPushButton* doneButton() const { return m_done; }

    static const QString& explanationText();

private:
    void done();

    std::optional<CrashReportService::PendingReport> m_report;
    Action m_onSend;
    Action m_onCancel;
    QPlainTextEdit* m_text;
    QPushButton* m_done;
};
