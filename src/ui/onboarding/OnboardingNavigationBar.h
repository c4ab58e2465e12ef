#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class OnboardingPageDots;
#include "appstate/OnboardingViewModel.h"
class ProminentButton;
class QPushButton;

// The bar under every onboarding page: "Back" (not on the first page), the page dots midway, and
// the primary button: "Continue", "Skip for now" on the voice page until both permissions are
// granted, "Start Chatting" on the last page. The primary button answers Return. No button is
// ever disabled.
class OnboardingNavigationBar final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingNavigationBar(OnboardingViewModel& model, QWidget* parent = nullptr);

    QPushButton* backButton() const { return m_back; }
    QPushButton* primaryButton() const;
    // What a screen reader hears when the primary button, holding the keyboard, is renamed.
    static QString renamedText(const QString& name);

private:
    void sync();

    QPointer<OnboardingViewModel> m_model;
    QPushButton* m_back;
    QWidget* m_backSlot;
    OnboardingPageDots* m_dots;
    ProminentButton* m_primary;
};
