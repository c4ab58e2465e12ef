#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppState;
class MainWindowBackground;
class TitleBarRow;

// The chat's place in the main window until the chat views are in: the window background in the
// user's appearance (the backdrop under the Gallery appearance) with the title row along the top.
class ChatPanelPlaceholder final : public QWidget {
    Q_OBJECT

public:
    explicit ChatPanelPlaceholder(AppState& state, QWidget* parent = nullptr);

    MainWindowBackground* background() const { return m_background; }
    TitleBarRow* titleRow() const { return m_titleRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void followSettings();

    QPointer<AppState> m_state;
    MainWindowBackground* m_background;
    TitleBarRow* m_titleRow;
};
