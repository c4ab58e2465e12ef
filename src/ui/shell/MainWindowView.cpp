#include "ui/shell/MainWindowView.h"

#include "app/SettingsRepository.h"
#include "appstate/AppState.h"
#include "ui/shell/AppLockCurtainModifier.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/StartupErrorView.h"
#include "ui/shell/WhatChangedSheet.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QEvent>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MainWindowView::MainWindowView(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(&state),
      m_modifier(new AppLockCurtainModifier(state.appLock(), [this] { return makeContent(); }, this))
{
    setObjectName(u"mainWindowView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_modifier);

    connect(&state, &AppState::startupErrorChanged, m_modifier, &AppLockCurtainModifier::rebuildContent);
    connect(&state, &AppState::chatViewModelChanged, m_modifier, &AppLockCurtainModifier::rebuildContent);
    connect(&state, &AppState::whatChangedNoticeVisibleChanged, this, &MainWindowView::updateSheet);
}

MainWindowView::~MainWindowView() { delete m_sheet.data(); }

void MainWindowView::setPanelActions(ChatPanelView::Actions actions)
{
    m_panelActions = std::move(actions);
    m_modifier->rebuildContent();
}

QWidget* MainWindowView::makeContent()
{
    AppState* state = m_state.data();
    if (state && state->chatViewModel())
        return new ChatPanelView(*state, *state->chatViewModel(), m_panelActions);
    // Said once the view is in the window.
    QMetaObject::invokeMethod(this, &MainWindowView::sayStartupError, Qt::QueuedConnection);
    return new StartupErrorView(state ? state->startupError() : std::nullopt);
}

void MainWindowView::sayStartupError()
{
    auto* view = qobject_cast<StartupErrorView*>(m_modifier->content());
    // With no window of ours active nobody would hear it now: the window's activation says it.
    if (!view || !isActiveWindow() || view->words() == m_startupErrorSaid)
        return;
    m_startupErrorSaid = view->words();
    ScreenReaderAnnouncer::announce(view, view->words());
}

bool MainWindowView::event(QEvent* event)
{
    // Every widget of a window is told when it becomes active.
    if (event->type() == QEvent::WindowActivate)
        sayStartupError();
    return QWidget::event(event);
}

void MainWindowView::dismissWhatChanged()
{
    AppState* state = m_state.data();
    if (!state)
        return;
    state->setShowWhatChangedNotice(false);
    if (SettingsRepository* defaults = state->whatChangedDefaults())
        defaults->setBool(false, u"showWhatChangedNotice.v1"_s);
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSheet();
}

void MainWindowView::updateSheet()
{
    const AppState* state = m_state.data();
    // The sheet belongs to the window, so it waits until the window is on screen.
    const bool due = state && state->whatChangedNoticeVisible() && isVisible();
    if (due && !m_sheet) {
        m_sheet = new WhatChangedSheet([this] { dismissWhatChanged(); }, window());
        // Shown once the window manager has the main window, in front of it, with the keyboard.
        WindowFront::present(*m_sheet, window());
    } else if (!due && m_sheet && state && !state->whatChangedNoticeVisible()) {
        WhatChangedSheet* sheet = m_sheet.data();
        m_sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}
