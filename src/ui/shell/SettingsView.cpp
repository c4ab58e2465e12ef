/*
 * Titles an empty widget, sizes it and keeps a guarded pointer to the state.
 */
#include "ui/shell/SettingsView.h"

#include "app/state/AppState.h"

SettingsView::SettingsView(AppState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(640, 480);
}
