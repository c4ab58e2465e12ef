#pragma once

#include "appstate/WindowPort.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include <functional>
#include <memory>

class MainWindowController;
class QMainWindow;
class QWidget;

// The application object and its windows on the desktop: the main window through its controller,
// and the onboarding window. Hiding the application hides its windows (the tray icon stays in the
// panel) and remembers them, so that unhiding brings back the same ones. Main thread only.
class ShellWindowPort final : public WindowPort {
public:
    // Run on every new main window before it first shows: puts the command menus in its menu bar.
    using WindowDecorator = std::function<void(QMainWindow& window, AppState& state)>;

    explicit ShellWindowPort(WindowDecorator decorateMainWindow = {});
    ~ShellWindowPort() override;

    MainWindowController* controller() const { return m_controller.get(); }
    QMainWindow* mainWindow() const;
    QWidget* onboardingWindow() const { return m_onboarding; }
    // Closes and deletes every window; called before the application state goes.
    void releaseWindows();

    bool isApplicationActive() const override;
    bool isApplicationHidden() const override { return m_hidden; }
    void activateApplication() override;
    void hideApplication() override;
    void unhideApplication(bool activate) override;
    bool isKeyWindowNoneOrMain() const override;
    int requestCriticalUserAttention() override;
    void cancelUserAttentionRequest(int request) override;
    QMetaObject::Connection observeDidBecomeActive(QObject* context, std::function<void()> handler) override;
    QMetaObject::Connection observeDidResignActive(QObject* context, std::function<void()> handler) override;
    std::optional<int> runModalAlert(const QString& message, const QString& informativeText,
                                     const QStringList& buttons, int cancelButton) override;
    void setModalAlertText(const QString& informativeText) override;
    void endModalAlert(int button) override;

    void makeMainWindowController(SettingsStore& settings) override;
    void setMainWindowCallbacks(MainWindowCallbacks callbacks) override;
    bool hasMainWindow() const override;
    void makeMainWindow(AppState& state) override;
    bool isMainWindowOnScreen() const override;
    bool isMainWindowMiniaturized() const override;
    void deminiaturizeMainWindow() override;
    void makeMainWindowKeyAndOrderFront() override;
    void orderMainWindowFront() override;
    void refreshMainWindowVisibility() override;
    std::optional<int> attentionRequest() const override;
    void setAttentionRequest(std::optional<int> request) override;

    bool hasOnboardingWindow() const override { return m_onboarding != nullptr; }
    void makeOnboardingWindow(AppState& state) override;
    void makeOnboardingWindowKeyAndOrderFront() override;
    void closeOnboardingWindow() override;

private:
    WindowDecorator m_decorateMainWindow;
    std::unique_ptr<MainWindowController> m_controller;
    QPointer<QWidget> m_onboarding;
    // The welcome window's handover of the keyboard to the main window, while it is under way.
    QPointer<QObject> m_welcomeHandover;
    // The window most recently brought to the front as key; activation returns to it.
    QPointer<QWidget> m_keyWindow;
    bool m_hidden = false;
    QList<QPointer<QWidget>> m_hiddenWindows;
    int m_nextAttentionRequest = 1;
    // The modal alert that runs, with its message and buttons.
    QPointer<QMessageBox> m_alert;
    QString m_alertMessage;
    QList<QAbstractButton*> m_alertButtons;
};
