#pragma once

#include "support/Clock.h"

#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

// An invisible widget that a window's root view places in its tree: once inside the window it gives
// the window the main window's chrome (an opaque window background) and restyles every scroll area
// in the window so that its scroll bars overlay the content, show only while in use and draw a knob
// that suits the window's light or dark palette (read when the knob is painted, so it follows a
// change of appearance). Content that arrives later is caught by repeated passes: one on the next
// turn of the event loop and one 0.6 seconds after creation, three more (at once, 0.25 and 0.8
// seconds) after each contentChanged(), and one after each change of the window's palette. Pending
// passes die with the widget. Main thread only.
class WindowChromeAccessor final : public QWidget {
    Q_OBJECT

public:
    explicit WindowChromeAccessor(QWidget* parent, Clock& clock = Clock::system());
    ~WindowChromeAccessor() override;

    // The view that holds the accessor changed its content.
    void contentChanged();

    // Restyles the scroll areas of `root`'s tree, depth first; the knob is light on a dark window
    // palette and dark otherwise. Idempotent.
    static void styleScrollers(QWidget* root);
    // Whether the knob of a styled scroll area is light; nothing for a scroll area not styled.
    static std::optional<bool> hasLightKnob(const QWidget& scrollArea);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyChrome();
    void restyleWindow();
    void schedule(std::chrono::milliseconds after);

    Clock& m_clock;
    std::vector<std::unique_ptr<Clock::Timer>> m_passes;
};
