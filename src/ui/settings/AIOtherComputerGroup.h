#pragma once

#include <QtWidgets/QWidget>

class ActivitySpinner;
class ElidedLabel;
class ExpandableRow;
class NetworkDiscoveryStatusView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingsViewModel;
class SymbolLabel;

// The content of the AI pane's "A model on another computer you own" group: the computers the
// network browser lists (or the discovery status while it lists none, and above them once the
// search can no longer go on: it failed, or the network is closed to it), the server software that
// runs there, the search for its models with its progress, failure and setup help, the model
// picker, what the model can do, and the manual entry of a computer's name. Everything shown is
// derived from the view model and its two browsers; only whether the manual entry is open is kept.
class AIOtherComputerGroup final : public QWidget {
    Q_OBJECT

public:
    explicit AIOtherComputerGroup(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // The labels of the server software, in the order offered.
    static QString appLabel(int index);
    ExpandableRow* manualEntry() const { return m_manualEntry; }

Q_SIGNALS:
    // What the group shows changed (a search started or ended, the computers or the discovery status,
    // the model); emitted once the group has redrawn, so a description made from it is current.
    void shownChanged();

private:
    void rebuildComputers();
    void syncDiscovery();
    void syncSearch();
    void syncHelp();
    void syncModel();
    void syncManualEntry();
    QWidget* makeManualEntry();

    SettingsViewModel& m_viewModel;
    NetworkDiscoveryStatusView* m_discovery;
    QWidget* m_computers;
    QVBoxLayout* m_computerRows;
    QComboBox* m_app;
    QWidget* m_searching;
    QWidget* m_failed;
    SymbolLabel* m_failure;
    QVBoxLayout* m_failedLayout;
    QWidget* m_help = nullptr;
    QWidget* m_modelPickerRow;
    QComboBox* m_modelPicker;
    QWidget* m_currentModelRow;
    ElidedLabel* m_currentModel;
    QPushButton* m_showChoices;
    QLabel* m_capabilities;
    ExpandableRow* m_manualEntry;
    QLineEdit* m_computerName = nullptr;
    QPushButton* m_findModels = nullptr;
};
