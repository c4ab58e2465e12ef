#pragma once

#include "appstate/AppState.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QToolButton;
class SettingsSection;
class SettingsViewModel;

// The Privacy tab of the settings window. It tells the user in plain words who can see what,
// holds the privacy-related settings (the lock, retention, context, crash reports, updates; every
// change stored at once), opens the transparency panels and the privacy policy, and runs the
// destructive actions (clear the notes, replace the identifiers, delete history, document records
// or all local data), each only after a confirmation and, while the app is locked, only after the
// unlock. Everything it shows it reads from the
// services through the view model and redraws when they change; it keeps no data of its own.
class PrivacySettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit PrivacySettingsView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // The confirmation or report that is up, if any (one at a time).
    QMessageBox* presentedDialog() const;
    // The sheet that is up, if any.
    QWidget* presentedSheet() const;

    // The note count as the Memory section shows it.
    static QString noteCountText(qsizetype count);
    // The message of the report after Delete All Local Data: what it did, what it could not remove
    // and what it cannot reach.
    static QString deletionReportTitle(const AppState::DeletionReport& report);
    static QString deletionReportMessage(const AppState::DeletionReport& report);
    // The report's alert, not yet shown.
    static QMessageBox* deletionReport(const AppState::DeletionReport& report, QWidget* parent = nullptr);
    // The message of the Delete All confirmation.
    static QString deleteEverythingMessage();
    // The lock's footer for a data key kept in `keyFile` (the key file without a Secret Service),
    // or in the keyring (nothing).
    static QString lockFooter(const std::optional<QString>& keyFile);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildWhoSeesWhat();
    QWidget* buildNoSettingHides();
    QWidget* buildNotClaimed();
    QWidget* buildLock();
    QWidget* buildRetention();
    QWidget* buildPrivateData();
    QWidget* buildMemory();
    QWidget* buildLeaves();
    QWidget* buildIdentifiers();
    QWidget* buildCrashReports();
    QWidget* buildUpdates();
    QWidget* buildDeleteData();
    QWidget* buildLegal();

    void syncLock();
    void syncSettings();
    void syncOldFileNotice();
    void syncMemory();
    void syncIdentifiers();
    void syncCrashReports();
    void syncUpdates();
    void syncDeleteData();
    // Each section's header says what its section shows that no control says (see SettingsSection).
    void syncHeadings();

    // Puts up a confirmation: `title` always shown, `message` under it, the confirming button and
    // a Cancel button. `confirmed` runs only from the confirming button.
    void confirm(const QString& name, const QString& title, const QString& message, const QString& confirmText,
                 bool destructive, std::function<void()> confirmed);
    void presentSheet(QWidget* sheet);

    void clearMemory();
    void deleteHistory();
    void deleteDocuments();
    // While the app is locked each of these asks for the unlock first and runs only after it; a
    // refused unlock deletes nothing and says so.
    void deleteEverything();
    void eraseEverything();
    void showStillLocked();
    // Says that the deletion just asked for was not written, and why; nothing when it was.
    void showDeletionFailure();
    // An OK-only sheet over the pane, unless one is up already.
    void showNotice(const QString& name, QMessageBox::Icon icon, const QString& title, const QString& text,
                    const QString& informativeText);
    void showDeletionReport(const AppState::DeletionReport& report);
    // The transparency panels: opened when the build has them.
    void openNetworkLedger();
    void openProof();
    void openPrivacyPolicy();
    void openCrashReport();

    SettingsViewModel& m_viewModel;
    QPointer<QMessageBox> m_dialog;
    QPointer<QWidget> m_sheet;

    QToolButton* m_partiesToggle = nullptr;
    QWidget* m_parties = nullptr;
    QCheckBox* m_lockEnabled = nullptr;
    QWidget* m_lockRows = nullptr;
    QComboBox* m_idleMinutes = nullptr;
    QLabel* m_lockMessage = nullptr;
    QComboBox* m_retention = nullptr;
    QSpinBox* m_context = nullptr;
    QLabel* m_extractionLimit = nullptr;
    QCheckBox* m_autoSummarize = nullptr;
    QWidget* m_oldFileNotice = nullptr;
    QLabel* m_oldFilePath = nullptr;
    QLabel* m_noteCount = nullptr;
    QPushButton* m_clearNotes = nullptr;
    QPushButton* m_replaceIdentifiers = nullptr;
    QLabel* m_identifierStatus = nullptr;
    QCheckBox* m_keepCrashReports = nullptr;
    QWidget* m_crashRow = nullptr;
    QLabel* m_crashDate = nullptr;
    QCheckBox* m_automaticChecks = nullptr;
    QCheckBox* m_automaticDownloads = nullptr;
    QCheckBox* m_betaUpdates = nullptr;
    QWidget* m_updateControls = nullptr;  // hidden in a build without an update server
    QPushButton* m_checkNow = nullptr;
    QLabel* m_lastCheck = nullptr;
    QLabel* m_deleteLocked = nullptr;
};
