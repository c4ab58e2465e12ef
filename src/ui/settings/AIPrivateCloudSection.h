#pragma once

#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class SettingsViewModel;
class SymbolLabel;

// The rows of the AI pane's "Private cloud" section: whether replies can go to the private cloud and
// whether they go there now, the button that switches chat back to it, its think-longer switch and
// the note that a service the user added comes first. Keeps no state: everything is read afresh
// from the view model, the settings and the router on every change.
class AIPrivateCloudSection final : public QWidget {
    Q_OBJECT

public:
    explicit AIPrivateCloudSection(SettingsViewModel& viewModel, QWidget* parent = nullptr);

private:
    void sync();

    SettingsViewModel& m_viewModel;
    QLabel* m_title;
    QLabel* m_subtitle;  // sealed: the sealed-hardware sentence
    QLabel* m_notice;    // not sealed yet: where chat runs meanwhile, in orange
    SymbolLabel* m_inUse;
    QPushButton* m_use;
    QWidget* m_thinkLonger;
    QCheckBox* m_thinkLongerSwitch;
    SymbolLabel* m_precedence;
};
