#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class OnboardingNavigationBar;
#include "appstate/OnboardingViewModel.h"
class QKeyEvent;
class QScrollArea;

// The first-run window's content, 640 by 600 points: the current page of the onboarding flow in a
// scrolling area, a faint divider and the navigation bar. Pages change at once when the model's
// page changes. The only state of its own is whether the model page's other-computer row is open.
// Return, when the page passed it on, presses the focused push button, or else the navigation bar's
// primary button, as a dialog's default button is pressed. It opens with the keyboard on the primary
// button, its focus ring shown, and a page that goes hands the keyboard back to that button.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingView(OnboardingViewModel& model, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingViewModel* viewModel() const { return m_model.data(); }
    QWidget* currentPage() const;
    OnboardingNavigationBar* navigationBar() const { return m_navigation; }
    bool showOtherComputer() const { return m_showOtherComputer; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void showPage();
    void focusPrimaryButtonUnlessFocused();
    // What a screen reader is told of `page` as it comes: its heading, where it stands among the
    // pages ("Page 2 of 6."), then the rest of its text.
    QString spokenPage(const QWidget& page) const;

    QPointer<OnboardingViewModel> m_model;
    QScrollArea* m_scroll;
    OnboardingNavigationBar* m_navigation;
    bool m_showOtherComputer = false;
    // A page's title and text were said (the first page's when the window first became active).
    bool m_pageSaid = false;
};
