#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppState;
class QStackedLayout;

// The main window's root view: the start-up error when the conversation store did not open,
// otherwise the chat's place, empty until the chat views are in place. Follows the state.
class MainWindowView final : public QWidget {
    Q_OBJECT

public:
    explicit MainWindowView(AppState& state, QWidget* parent = nullptr);

private:
    void rebuild();

    QPointer<AppState> m_state;
    QStackedLayout* m_layout;
};
