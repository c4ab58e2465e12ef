#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppState;

// The onboarding window's content: a welcome and the button that finishes onboarding.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingView(AppState& state, QWidget* parent = nullptr);

private:
    QPointer<AppState> m_state;
};
