#pragma once

#include "voice/PermissionState.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

#include "appstate/OnboardingViewModel.h"
class QVBoxLayout;

// "Talk instead of type": push to talk explained, one row per permission (microphone, speech
// recognition) with its state and the one action that can change it, and a footer on what the
// system will or will not do next. Nothing is requested until the user clicks "Allow…". The rows
// follow the permission states, and the page reads them again each time the application becomes
// active while it is shown.
class OnboardingVoicePage final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingVoicePage(OnboardingViewModel& model, QWidget* parent = nullptr);

    // The footer for the permission states, in the order the page checks them.
    static QString footerText(bool blocked, bool refused);
    // What a row says when "Allow…" found nothing to allow (no input device, no speech model).
    static QString microphoneMissingText();
    static QString speechModelMissingText();

private:
    void rebuild();
    QWidget* permissionRow(const QString& title, PermissionState state, bool restricted, bool missing,
                           std::function<void()> request, std::function<void()> openSettings);
    // Whether the keyboard is on the row titled `title`.
    bool keyboardOnRow(const QString& title) const;
    // After a request that was not granted: the row titled `title` shows what it left, that is said
    // once, and the keyboard, when it was on the row, goes to the row's button.
    void showRefusal(const QString& title, bool microphone, bool keyboardWasHere);

    QPointer<OnboardingViewModel> m_model;
    QVBoxLayout* m_layout;
    // "Allow…" looked and found nothing: the row says what is missing until the state changes.
    bool m_microphoneMissing = false;
    bool m_speechModelMissing = false;
};
