#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

class AppState;
class QObject;
class SettingsStore;

// What the application state needs of the platform's application object and of its two windows:
// the main window, owned by the main window controller and created on first use, and the
// onboarding window. The desktop shell implements it over real windows; tests implement it in
// memory. Main thread only.
class WindowPort {
public:
    // The main window controller's callbacks, installed once by the application state.
    struct MainWindowCallbacks {
        std::function<void(bool onScreen)> visibilityChanged;
        std::function<void(bool open)> openChanged;
        std::function<void()> dismissed;
        std::function<bool()> shouldClose;
    };

    virtual ~WindowPort() = default;

    // The application.
    virtual bool isApplicationActive() const = 0;
    virtual bool isApplicationHidden() const = 0;
    virtual void activateApplication() = 0;
    virtual void hideApplication() = 0;
    // Unhides the application; `activate` false leaves the active application in front.
    virtual void unhideApplication(bool activate) = 0;
    // True when no window of the application is key or the main window is.
    virtual bool isKeyWindowNoneOrMain() const = 0;
    // Asks for the user's attention until the application is activated; the request's number.
    virtual int requestCriticalUserAttention() = 0;
    virtual void cancelUserAttentionRequest(int request) = 0;
    // Runs `handler` whenever the application becomes active (or stops being active), for as long
    // as `context` lives; the returned connection ends the observation.
    virtual QMetaObject::Connection observeDidBecomeActive(QObject* context, std::function<void()> handler) = 0;
    virtual QMetaObject::Connection observeDidResignActive(QObject* context, std::function<void()> handler) = 0;
    // A modal alert; the index of the chosen button, or nothing when it was closed otherwise.
    // Escape and the window's close button answer with `cancelButton` (the button that leaves
    // everything as it was).
    virtual std::optional<int> runModalAlert(const QString& message, const QString& informativeText,
                                             const QStringList& buttons, int cancelButton) = 0;
    // While a modal alert runs (called from within its event loop): replaces its informative text,
    // or ends it with `button` as the answer. Nothing when no alert runs.
    virtual void setModalAlertText(const QString& informativeText) = 0;
    virtual void endModalAlert(int button) = 0;

    // The main window controller: made once, before any main window exists.
    virtual void makeMainWindowController(SettingsStore& settings) = 0;
    virtual void setMainWindowCallbacks(MainWindowCallbacks callbacks) = 0;
    virtual bool hasMainWindow() const = 0;
    // Creates the main window hosting the main window's root view over `state`.
    virtual void makeMainWindow(AppState& state) = 0;
    // The controller's last evaluation: the window is open and not covered.
    virtual bool isMainWindowOnScreen() const = 0;
    virtual bool isMainWindowMiniaturized() const = 0;
    virtual void deminiaturizeMainWindow() = 0;
    virtual void makeMainWindowKeyAndOrderFront() = 0;
    // Brings the main window to the front without making it key.
    virtual void orderMainWindowFront() = 0;
    // Re-evaluates open and on-screen and reports each change through the callbacks.
    virtual void refreshMainWindowVisibility() = 0;
    // The outstanding attention request the controller keeps.
    virtual std::optional<int> attentionRequest() const = 0;
    virtual void setAttentionRequest(std::optional<int> request) = 0;

    // The onboarding window.
    virtual bool hasOnboardingWindow() const = 0;
    // Creates the onboarding window hosting the onboarding flow over `state`.
    virtual void makeOnboardingWindow(AppState& state) = 0;
    virtual void makeOnboardingWindowKeyAndOrderFront() = 0;
    // Closes and releases the onboarding window.
    virtual void closeOnboardingWindow() = 0;

protected:
    WindowPort() = default;
    WindowPort(const WindowPort&) = default;
    WindowPort& operator=(const WindowPort&) = default;
};
