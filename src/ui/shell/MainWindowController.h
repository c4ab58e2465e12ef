#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

class QMainWindow;
class QWidget;
class SettingsStore;

// Owns the main window: creates it on first use around the main window's root view, restores and
// saves its frame, asks whether it may close, and works out whether it is open (shown, not
// minimised, the application not hidden) and on screen (open and exposed), reporting each change.
// Main thread only.
class MainWindowController final : public QObject {
    Q_OBJECT

public:
    explicit MainWindowController(SettingsStore& settings, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Null until the window is first made.
    QMainWindow* window() const;
    bool isOnScreen() const { return m_isOnScreen; }
    bool isOpen() const { return m_isOpen; }

    std::optional<int> attentionRequest() const { return m_attentionRequest; }
    void setAttentionRequest(std::optional<int> request) { m_attentionRequest = request; }

    void setOnVisibilityChange(std::function<void(bool)> callback) { m_onVisibilityChange = std::move(callback); }
    void setOnOpenChange(std::function<void(bool)> callback) { m_onOpenChange = std::move(callback); }
    void setOnDismiss(std::function<void()> callback) { m_onDismiss = std::move(callback); }
    void setShouldClose(std::function<bool()> callback) { m_shouldClose = std::move(callback); }

    // Creates the main window hosting `root` (taking it over), at its saved frame, and keeps it.
    QMainWindow* makeWindow(QWidget* root);
    // Whether the application is hidden as a whole; part of the open state.
    void setApplicationHidden(bool hidden) { m_applicationHidden = hidden; }
    // Recomputes open and on screen and reports each change.
    void refreshVisibility();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();

    SettingsStore* m_settings;
    QPointer<QMainWindow> m_window;
    bool m_isOpen = false;
    bool m_isOnScreen = false;
    bool m_applicationHidden = false;
    std::optional<int> m_attentionRequest;
    std::function<void(bool)> m_onVisibilityChange;
    std::function<void(bool)> m_onOpenChange;
    std::function<void()> m_onDismiss;
    std::function<bool()> m_shouldClose;
};
