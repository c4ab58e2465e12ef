#pragma once

#include "ui/shell/ChatPanelView.h"
#include "ui/shell/WhatChangedSheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppLockCurtainModifier;
class AppState;

// The main window's root view: the chat when the conversation store opened, the start-up error
// otherwise, both behind the lock curtain while the app is locked; and, while the what-changed
// notice is due and the app unlocked, the what-changed sheet over the window. Follows the state.
class MainWindowView final : public QWidget {
    Q_OBJECT

public:
    explicit MainWindowView(AppState& state, QWidget* parent = nullptr);
    ~MainWindowView() override;

    AppLockCurtainModifier* curtainModifier() const { return m_modifier; }
    // What the chat panel asks of the application (opening Settings, relaunching).
    void setPanelActions(ChatPanelView::Actions actions);
    // The what-changed sheet while it is up.
    WhatChangedSheet* whatChangedSheet() const { return m_sheet; }

    // "Got it": the notice is read, for this run and for this install.
    void dismissWhatChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makeContent();
    void updateSheet();
    // Says the start-up error shown in the window to a screen reader, once the window is active,
    // unless these words were said already (the view is made again after an unlock).
    void sayStartupError();

    QPointer<AppState> m_state;
    ChatPanelView::Actions m_panelActions;
    AppLockCurtainModifier* m_modifier;
    QPointer<WhatChangedSheet> m_sheet;
    QString m_startupErrorSaid;
};
