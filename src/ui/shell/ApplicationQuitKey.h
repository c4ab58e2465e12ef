#pragma once

#include <QtCore/QObject>

#include <functional>

// Ctrl+Q quits from every window of the application: the welcome, Settings, the ledgers and the
// dialogs, not only the main window whose menu bar binds it. Watches the key presses of the whole
// application; a press counts once the widgets of its window passed it on, so a field or a key
// recorder that takes the key keeps it, and the main window's own Quit command (a shortcut, which
// comes before any key press) is not run twice. `quit` is the Quit commands' own quit, which asks
// one question at a time. Main thread only.
class ApplicationQuitKey final : public QObject {
    Q_OBJECT

public:
    explicit ApplicationQuitKey(std::function<void()> quit, QObject* parent = nullptr);
    ~ApplicationQuitKey() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
};
