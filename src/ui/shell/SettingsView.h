#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppState;

// The settings window's content; it holds no panes yet.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(AppState& state, QWidget* parent = nullptr);

private:
    QPointer<AppState> m_state;
};
