#pragma once

#include <QtWidgets/QWidget>

class LocalAIStatusView;
class QPushButton;
class SettingsViewModel;
class SymbolLabel;
class VisionSidecarRow;

// The rows of the AI pane's "On this Mac" section: the local runtime's status, then, while the
// runtime serves a model, "In use" or a button that points chat at it, then the image-model row.
class AIThisMacSection final : public QWidget {
    Q_OBJECT

public:
    explicit AIThisMacSection(SettingsViewModel& viewModel, QWidget* parent = nullptr);

private:
    void sync();

    SettingsViewModel& m_viewModel;
    QWidget* m_useRow;
    SymbolLabel* m_inUse;
    QPushButton* m_useThisMac;
};
