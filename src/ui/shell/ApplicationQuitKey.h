#pragma once

#include <QtCore/QObject>

#include <functional>

// Ctrl+Q quits from every window of the application: the welcome, Settings, the ledgers and the
// dialogs, the main window too. It works as a shortcut of the whole application: a widget that
// claims the key for itself (a key recorder, which accepts its shortcut override) keeps it, and
// every other widget passes it on, whatever it does with typed keys (a drop-down searching its
// entries by typed letters would swallow it as a key press). It comes before the main window's own
// Quit command, which then does not run a second time. One press quits once, also when a screen
// reader's bridge holds the press back and sends it again. `quit` is the Quit commands' own quit,
// which asks one question at a time. Main thread only.
class ApplicationQuitKey final : public QObject {
    Q_OBJECT

public:
    explicit ApplicationQuitKey(std::function<void()> quit, QObject* parent = nullptr);
    ~ApplicationQuitKey() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
    // Whether the window took the last shortcut override of the key: its key press quits.
    bool m_claimed = false;
};
