#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class CompanionAnimationView;
#include "appstate/OnboardingViewModel.h"
class QLabel;

// The last onboarding page: the companion, whether the assistant is ready, still downloading its
// model or still has none, and how to bring it up later. Follows the local runtime's phase, where
// chats go and the chat shortcut as they change.
class OnboardingFinishPage final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingFinishPage(OnboardingViewModel& model, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

private:
    void sync();

    QPointer<OnboardingViewModel> m_model;
    CompanionAnimationView* m_companion;
    QLabel* m_title;
    QLabel* m_message;
};
