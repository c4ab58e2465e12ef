#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "appstate/OnboardingViewModel.h"
class NetworkDiscoveryStatusView;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The section behind "Use a model on another computer": which server program that computer runs,
// the computers found on the network (or the search's status while it lists none, and above them
// once the search can no longer go on: it failed, or the network is closed to it), the chosen one
// marked however its name was typed, the typed name with "Find Models",
// and the outcome of the model search with the list to pick from. Nothing here writes settings:
// it calls the onboarding model.
class OnboardingOtherComputerSection final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingOtherComputerSection(OnboardingViewModel& model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* findButton() const { return m_find; }
    QComboBox* appPicker() const { return m_app; }
    // The found-models picker; null unless models are listed.
    QComboBox* modelPicker() const { return m_models; }

    // "Found 3 models. Pick one:"
    static QString foundText(qsizetype count);

private:
    void syncComputers();
    void syncDiscovery();
    void syncResult();
    void syncFindButton();

    QPointer<OnboardingViewModel> m_model;
    QComboBox* m_app;
    QLineEdit* m_name;
    QPushButton* m_find;
    NetworkDiscoveryStatusView* m_discovery;
    QWidget* m_computerList;
    QVBoxLayout* m_computers;
    QVBoxLayout* m_result;
    QComboBox* m_models = nullptr;
};
