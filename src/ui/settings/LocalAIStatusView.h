#pragma once

#include <QtWidgets/QWidget>

class QProgressBar;
class SettingsViewModel;
class SymbolLabel;

// The first row of the AI pane's "On this Mac" section: what the local model runtime reports, as it
// reports it (not set up, downloading with its percentage, starting, ready with its model, or its
// failure message). This build sets up no runtime of its own, so the view offers no setup controls.
class LocalAIStatusView final : public QWidget {
    Q_OBJECT

public:
    explicit LocalAIStatusView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    QString statusText() const;

private:
    void sync();

    SettingsViewModel& m_viewModel;
    SymbolLabel* m_status;
    QProgressBar* m_progress;
};
