#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "appstate/OnboardingViewModel.h"
class QLabel;
class QVBoxLayout;

// "Always within reach": how the application stays at hand, and the chat shortcut's test, which
// shows an hourglass until the shortcut is pressed on this page and "It works!" from then on.
// Both texts that name the shortcut follow the setting as it changes; a shortcut that could not be
// registered is named once, with what to do, and offers no test.
class OnboardingShortcutPage final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingShortcutPage(OnboardingViewModel& model, QWidget* parent = nullptr);

    // The fourth row's text for the chat shortcut's label ("Disabled": no key to name).
    static QString keyboardRowText(const QString& shortcutLabel, bool disabled);

private:
    void sync();

    QPointer<OnboardingViewModel> m_model;
    QLabel* m_keyboardRow;
    QWidget* m_testBox;
    QLabel* m_tryIt;
    QLabel* m_changeLater;
    QWidget* m_result = nullptr;
    QVBoxLayout* m_testLayout;
};
