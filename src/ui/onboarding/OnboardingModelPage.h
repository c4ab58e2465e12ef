#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class ExpandableRow;
#include "appstate/OnboardingViewModel.h"
class QHBoxLayout;

// "Give it a brain": the free local AI card, which starts the local runtime's set-up and then
// shows its progress, result or failure as the runtime reports it; under it the row that opens the
// section for a model on another computer, whose computer search runs only while the row is open
// and this page is shown.
class OnboardingModelPage final : public QWidget {
    Q_OBJECT

public:
    // `expanded` and `setExpanded` hold whether the other-computer row is open (the window keeps it).
    OnboardingModelPage(OnboardingViewModel& model, bool expanded, std::function<void(bool)> setExpanded,
                        QWidget* parent = nullptr);
    ~OnboardingModelPage() override;

    ExpandableRow* otherComputerRow() const { return m_row; }

private:
    void syncCard();

    QPointer<OnboardingViewModel> m_model;
    std::function<void(bool)> m_setExpanded;
    QHBoxLayout* m_card;
    ExpandableRow* m_row;
};
