#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include <functional>
#include <optional>

class QMainWindow;
class QWidget;
class SettingsStore;

// Owns the main window: creates it on first use around the main window's root view, places it at
// the frame saved in the previous run (kept on a screen that is still attached), saves its frame
// whenever it moves or is resized, asks whether it may close, and works out whether it is open
// (shown, not minimised, the application not hidden) and on screen (open and exposed), reporting
// each change. The window lives for the rest of the process once made: closing only hides it.
// Main thread only.
class MainWindowController final : public QObject {
    Q_OBJECT

public:
    // The window's size on first run and its smallest content size, in points.
    static constexpr QSizeF defaultSize{980, 680};
    static constexpr QSizeF minimumSize{420, 460};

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
    // Called when the window is minimised and when it is about to close.
    void setOnDismiss(std::function<void()> callback) { m_onDismiss = std::move(callback); }
    // Asked when the user tries to close the window; unset: the window may close.
    void setShouldClose(std::function<bool()> callback) { m_shouldClose = std::move(callback); }

    // Creates the main window hosting `root` (taking it over), at its saved frame, and keeps it.
    // Returns the existing window when there is one.
    QMainWindow* makeWindow(QWidget* root);
    // Whether the application is hidden as a whole; part of the open state. A change is followed by
    // a visibility refresh on the next turn of the event loop.
    void setApplicationHidden(bool hidden);
    // Recomputes open and on screen and reports each change, open first.
    void refreshVisibility();

    // Where a new window goes. `screens` are the usable areas of the attached screens, the main
    // screen's first; `minimum` is the smallest acceptable frame. A saved frame that is too small or
    // not finite gives the default size centred on the main screen; one that overlaps a screen is
    // kept inside the screen it overlaps most (the earlier screen on equal overlap); one that is on
    // no screen keeps its size, centred on the main screen. Frames centred on the main screen keep a
    // margin of 20 points from its edges.
    static QRectF chooseFrame(const std::optional<QRectF>& saved, const QList<QRectF>& screens, QSizeF minimum);
    // `frame` moved and shrunk to lie inside `area` less `margin` on every side (the margin is
    // dropped when the area is too small for it). Sizes are rounded down to whole points and the
    // origin to the nearest point; when the frame cannot fit, its right and bottom edges win.
    static QRectF clampFrame(const QRectF& frame, const QRectF& area, double margin);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();
    void windowWillClose();
    void setOpen(bool open);
    void setOnScreen(bool onScreen);

    SettingsStore* m_settings;
    QPointer<QMainWindow> m_window;
    // The window's address, for telling its events apart: compared only, never read, as the window
    // may be in its destructor and no longer a QMainWindow when an event of it comes.
    const QObject* m_windowAddress = nullptr;
    bool m_isOpen = false;
    bool m_isOnScreen = false;
    // Whether the window was ever on screen (its first showing is logged with the time it took).
    bool m_wasShown = false;
    bool m_applicationHidden = false;
    std::optional<int> m_attentionRequest;
    std::function<void(bool)> m_onVisibilityChange;
    std::function<void(bool)> m_onOpenChange;
    std::function<void()> m_onDismiss;
    std::function<bool()> m_shouldClose;
};
