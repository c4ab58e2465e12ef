#pragma once

#include "ui/privacy/BugReportSheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class BackdropLibrary;
class GalleryBackdropPicker;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class SymbolLabel;
class QPushButton;
class SettingsViewModel;
class ShortcutRecorder;

// The General tab of the settings window: starting at login, the menu-bar icon, notifications, the
// appearance with the painting picker of the Gallery appearance, reduced animation, the chat's text
// size, the way to report a problem and the two global hot keys. Every control shows the view model's state and writes through
// it at once; a refused change (the login item) snaps back to what the service reports.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT

public:
    GeneralSettingsView(SettingsViewModel& viewModel, BackdropLibrary& backdrops, QWidget* parent = nullptr);

    // The painting picker; made the first time the Gallery appearance is chosen.
    GalleryBackdropPicker* galleryPicker() const { return m_galleryPicker; }
    ShortcutRecorder* chatShortcutRecorder() const { return m_chatShortcut; }
    ShortcutRecorder* pushToTalkRecorder() const { return m_pushToTalkShortcut; }
    QPushButton* reportProblemButton() const { return m_reportProblem; }
    // The report sheet while it is open.
    BugReportSheet* bugReportSheet() const { return m_bugReport; }
    // Opens a fresh report-a-problem sheet over the settings window.
    void showBugReport();

private:
    QWidget* buildSystemSection();
    QWidget* buildAppearanceSection();
    QWidget* buildChatSection();
    QWidget* buildHelpSection();
    QWidget* buildShortcutsSection();
    void syncLaunchAtLogin();
    void syncNotifications();
    void syncAppearance();
    void syncShortcuts();
    // Each header says what its section shows that no control says (see SettingsSection).
    void syncHeadings();

    SettingsViewModel& m_viewModel;
    BackdropLibrary& m_backdrops;
    QCheckBox* m_launchAtLogin = nullptr;
    QLabel* m_launchMessage = nullptr;
    QPushButton* m_openLoginItems = nullptr;
    QCheckBox* m_menuBarIcon = nullptr;
    // The notifications' state, a stop of Tab that says it (no control says it otherwise).
    SymbolLabel* m_notificationValue = nullptr;
    QLabel* m_notificationsDenied = nullptr;
    QPushButton* m_openNotificationSettings = nullptr;
    QPushButton* m_allowNotifications = nullptr;
    QLabel* m_notificationsCaption = nullptr;
    QButtonGroup* m_appearance = nullptr;
    QWidget* m_pickerSlot = nullptr;
    GalleryBackdropPicker* m_galleryPicker = nullptr;
    QCheckBox* m_reduceAnimation = nullptr;
    QComboBox* m_textSize = nullptr;
    ShortcutRecorder* m_chatShortcut = nullptr;
    ShortcutRecorder* m_pushToTalkShortcut = nullptr;
    QLabel* m_shortcutError = nullptr;
    QLabel* m_recorderRefusal = nullptr;
    QPushButton* m_reportProblem = nullptr;
    QPointer<BugReportSheet> m_bugReport;
};
