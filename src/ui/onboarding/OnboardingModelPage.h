#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class ExpandableRow;
#include "appstate/OnboardingViewModel.h"
#include "ui/setup/SetupProgressSpeech.h"
class QHBoxLayout;
class SetupProgressLine;

// "Give it a brain": the free local AI card, which starts the local runtime's set-up and then
// shows its progress, result or failure as the runtime reports it; under it the row that opens the
// section for a model on another computer, whose computer search runs only while the row is open
// and this page is shown.
//
// A screen reader hears the setup go: the keyboard follows the card's work (from the set-up button
// to the progress line, which is heard there at each new step, then to Retry after a failure) and
// the rest is announced (a download's quarters, the result, the failure, and every step while the
// keyboard is elsewhere). When the setup is ready the card has no control left for the keyboard.
class OnboardingModelPage final : public QWidget {
    Q_OBJECT

public:
    // `expanded` and `setExpanded` hold whether the other-computer row is open (the window keeps it).
    OnboardingModelPage(OnboardingViewModel& model, bool expanded, std::function<void(bool)> setExpanded,
                        QWidget* parent = nullptr);
    ~OnboardingModelPage() override;

    ExpandableRow* otherComputerRow() const { return m_row; }

Q_SIGNALS:
    // The card's control that had the keyboard went and the card offers none for what follows (the
    // setup is ready): the window puts the keyboard on its primary button.
    void keyboardReleased();

private:
    void syncCard();

    QPointer<OnboardingViewModel> m_model;
    std::function<void(bool)> m_setExpanded;
    QHBoxLayout* m_card;
    ExpandableRow* m_row;
    SetupProgressLine* m_progress = nullptr;
    SetupProgressSpeech m_speech;
};
