#pragma once

#include "appstate/WindowPort.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace TestSupport {

// The application object and its two windows, in memory. Every call that changes something is
// recorded in `calls`; `refreshMainWindowVisibility` reports open and on-screen the way the main
// window controller does: open while shown, not miniaturised and the application not hidden;
// on screen while open and not covered.
class FakeWindowPort final : public QObject, public WindowPort {
    Q_OBJECT

public:
    struct Alert {
        QString message;
        QString informativeText;
        QStringList buttons;
        int cancelButton = -1;
    };

    // The platform's state, set by tests.
    bool active = false;
    bool hidden = false;
    bool keyWindowNoneOrMain = true;
    bool covered = false;
    bool miniaturized = false;
    // Answers of the next modal alerts, in order; nothing when the queue is empty.
    std::deque<std::optional<int>> alertAnswers;
    // Run inside each modal alert, as the events its loop handles would be, before it is answered.
    std::function<void()> whileAlertRuns;

    // What happened.
    QStringList calls;
    QList<Alert> alerts;
    // The texts the running alert was given after it was shown, in order.
    QStringList alertTextsSet;
    bool controllerMade = false;
    bool mainWindowExists = false;
    bool mainWindowShown = false;
    bool onboardingWindowExists = false;
    int attentionRequests = 0;
    QList<int> cancelledAttentionRequests;

    MainWindowCallbacks callbacks;

    // The platform reports activation changes.
    void becomeActive();
    void resignActive();
    // The user closes the main window with its close button: true when it closed.
    bool clickMainWindowClose();

    bool isApplicationActive() const override { return active; }
    bool isApplicationHidden() const override { return hidden; }
    void activateApplication() override;
    void hideApplication() override;
    void unhideApplication(bool activate) override;
    bool isKeyWindowNoneOrMain() const override { return keyWindowNoneOrMain; }
    int requestCriticalUserAttention() override;
    void cancelUserAttentionRequest(int request) override;
    QMetaObject::Connection observeDidBecomeActive(QObject* context, std::function<void()> handler) override;
    QMetaObject::Connection observeDidResignActive(QObject* context, std::function<void()> handler) override;
    std::optional<int> runModalAlert(const QString& message, const QString& informativeText,
                                     const QStringList& buttons, int cancelButton) override;
    void setModalAlertText(const QString& informativeText) override;
    void endModalAlert(int button) override;

    void makeMainWindowController(SettingsStore& settings) override;
    void setMainWindowCallbacks(MainWindowCallbacks newCallbacks) override;
    bool hasMainWindow() const override { return mainWindowExists; }
    void makeMainWindow(AppState& state) override;
    bool isMainWindowOnScreen() const override { return m_onScreen; }
    bool isMainWindowMiniaturized() const override { return miniaturized; }
    void deminiaturizeMainWindow() override;
    void makeMainWindowKeyAndOrderFront() override;
    void orderMainWindowFront() override;
    void refreshMainWindowVisibility() override;
    std::optional<int> attentionRequest() const override { return m_attentionRequest; }
    void setAttentionRequest(std::optional<int> request) override { m_attentionRequest = request; }

    bool hasOnboardingWindow() const override { return onboardingWindowExists; }
    void makeOnboardingWindow(AppState& state) override;
    void makeOnboardingWindowKeyAndOrderFront() override;
    void closeOnboardingWindow() override;

Q_SIGNALS:
    void didBecomeActive();
    void didResignActive();

private:
    bool m_alertRuns = false;
    std::optional<int> m_alertEndedWith;

    bool m_open = false;
    bool m_onScreen = false;
    std::optional<int> m_attentionRequest;
    int m_nextRequest = 1;
};

}  // namespace TestSupport
