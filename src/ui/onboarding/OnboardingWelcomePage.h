#pragma once

#include <QtWidgets/QWidget>

class CompanionAnimationView;
#include "appstate/OnboardingViewModel.h"

// The first onboarding page: the companion, always animated, over the welcome and what the
// application is.
class OnboardingWelcomePage final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingWelcomePage(OnboardingViewModel& model, QWidget* parent = nullptr);

    CompanionAnimationView* companion() const { return m_companion; }

private:
    CompanionAnimationView* m_companion;
};
