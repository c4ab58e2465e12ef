#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QWidget;

// Catches a plain Escape in one window before the focused view sees it and asks its owner; a key
// the owner handled is consumed, any other goes on to the focused view. Escape with a modifier or
// with Caps Lock on, and Escape in another window, are not caught.
//
// It sees a key press when the press reaches the window of `host`; the window is compared at each
// press. Main thread only.
class EscapeKeyCatcher final : public QObject {
    Q_OBJECT

public:
    EscapeKeyCatcher(QWidget& host, std::function<bool()> onEscape, QObject* parent = nullptr);
    ~EscapeKeyCatcher() override;

    void setOnEscape(std::function<bool()> onEscape) { m_onEscape = std::move(onEscape); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_host;
    std::function<bool()> m_onEscape;
};
