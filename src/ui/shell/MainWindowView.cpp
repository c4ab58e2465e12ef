#include "ui/shell/MainWindowView.h"

#include "app/state/AppState.h"
#include "ui/shell/StartupErrorView.h"

#include <QtWidgets/QStackedLayout>

MainWindowView::MainWindowView(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(&state), m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("mainWindowView"));
    connect(&state, &AppState::startupErrorChanged, this, &MainWindowView::rebuild);
    rebuild();
}

void MainWindowView::rebuild()
{
    while (QWidget* old = m_layout->currentWidget()) {
        m_layout->removeWidget(old);
        old->deleteLater();
    }
    const AppState* state = m_state.data();
    if (state && state->startupError()) {
        m_layout->addWidget(new StartupErrorView(*state->startupError(), this));
    } else {
        auto* chatPlace = new QWidget(this);
        chatPlace->setObjectName(QStringLiteral("chatPlaceholder"));
        m_layout->addWidget(chatPlace);
    }
}
