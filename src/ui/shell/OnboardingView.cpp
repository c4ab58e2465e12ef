/*
 * Builds the welcome page once, in the constructor, and passes a click on its button to the
 * application state. The page doesn't close or change itself then; what follows is up to the
 * state.
 */
#include "ui/shell/OnboardingView.h"

#include "app/state/AppState.h"
#include "support/Constants.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

OnboardingView::OnboardingView(AppState& appState, QWidget* parent) : QWidget(parent), m_state(&appState)
{
    setObjectName(u"onboardingView"_s);
    const QString name = QString::fromUtf16(Constants::displayName);

    auto* title = new QLabel(u"Welcome to "_s + name, this);
    QFont heading = title->font();
    heading.setPointSizeF(heading.pointSizeF() * 2);
    heading.setBold(true);
    title->setFont(heading);
    title->setAlignment(Qt::AlignCenter);

    auto* body = new QLabel(u"A private AI assistant that keeps your conversations on this computer."_s, this);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);

    auto* finish = new QPushButton(u"Get Started"_s, this);
    finish->setObjectName(u"finishOnboarding"_s);
    finish->setDefault(true);
    // The guarded pointer makes a click do nothing once the state is destroyed. With this view as
    // context, the connection ends with the view.
    connect(finish, &QPushButton::clicked, this, [this] {
        if (AppState* state = m_state.data())
            state->completeOnboarding();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(64, 64, 64, 48);
    // This stretch and the one after the texts share the spare height equally, keeping the button
    // at the bottom.
    layout->addStretch();
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(body);
    layout->addStretch();
    layout->addWidget(finish, 0, Qt::AlignHCenter);
}
