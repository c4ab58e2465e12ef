#pragma once

#include "system/BugReportService.h"
#include "ui/privacy/ExportFile.h"

#include <QtWidgets/QDialog>

class QAbstractButton;
class QDateTime;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The sheet in which the user describes a problem or a suggestion, can read the exact text that
// will leave the computer, and sends it. What the user enters lives only as long as the sheet; the
// service sends, and owns the progress flag and the last error, which the sheet shows. Nothing is
// sent until the user presses Send.
//
// A build with nowhere to send reports says so, and offers instead to save the report as a text file
// or copy it, to attach to an email; the done view then says where the report went.
//
// To present it from any window: BugReportSheet::present(appState.bugReports(), window) (a fresh
// window-modal sheet that deletes itself when closed).
class BugReportSheet final : public QDialog {
    Q_OBJECT

public:
    explicit BugReportSheet(BugReportService& service, QWidget* parent = nullptr);

    // Opens a fresh sheet over `parent`'s window; it deletes itself once closed.
    static BugReportSheet* present(BugReportService& service, QWidget* parent);

    // The prompt shown in the empty description for a category.
    static QString prompt(BugReportService::Category category);

    BugReportService::Category category() const { return m_category; }
    bool showsDetails() const { return m_showDetails; }
    bool isSent() const { return m_sent; }
    // The report as the preview shows it.
    QString previewText() const;
    // Where a saved report goes; tests give their own.
    void setLocationChooser(ExportFile::LocationChooser chooser) { m_chooseLocation = std::move(chooser); }
    // The name a saved report is offered under, for the moment `at`.
    static QString reportFileName(const QDateTime& at);

private:
    QWidget* buildForm();
    QWidget* buildDone();
    void setCategory(BugReportService::Category category);
    void setShowDetails(bool show);
    void sendReport();
    void saveReport();
    void copyReport();
    void showDone(const QString& text);
    // As showDone(), and says `text` once, after Done, as the end of the work `pressed` started.
    void showDone(const QString& text, QAbstractButton& pressed);
    void syncPreview();
    void syncService();
    void syncSendEnabled();

    BugReportService& m_service;
    BugReportService::Category m_category = BugReportService::Category::broken;
    bool m_showDetails = false;
    bool m_sent = false;

    QWidget* m_form = nullptr;
    QWidget* m_doneView = nullptr;
    QButtonGroup* m_categories = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLineEdit* m_contact = nullptr;
    QLabel* m_contactCaption = nullptr;
    QPushButton* m_detailsToggle = nullptr;
    QWidget* m_details = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_copy = nullptr;
    QWidget* m_noSendingRow = nullptr;
    std::optional<QString> m_saveError;
    ExportFile::LocationChooser m_chooseLocation = &ExportFile::askForLocation;
    QProgressBar* m_sending = nullptr;
    QLabel* m_doneText = nullptr;
    QPushButton* m_done = nullptr;
};
