#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtWidgets/QWidget>

#include "ui/setup/SetupProgressSpeech.h"

class QLabel;
class QPushButton;
class SettingsViewModel;
class SetupProgressLine;
class SymbolLabel;

// The first rows of the AI pane's "On this Mac" section: where the local model runtime stands and
// the one action that fits it. The status row shows a spinner with the download's progress and a
// "Cancel" link, a spinner while the runtime starts, the model once it is ready, or the setup's
// failure beside "Retry"; before any setup it offers "Set Up Free Local AI" with what that
// downloads. A second row shows the runtime manager's integrity warning while it has one.
//
// The view keeps no state of its own beyond what a screen reader was last told: it redraws from the
// manager's phase and warning whenever either changes, and each button fetches the manager at the
// moment of the click. A screen reader is told each step of a setup as it begins, a download's
// quarters, and the result or the failure (SetupProgressSpeech); the progress line reads as it
// stood at the last of those, not at every percent. When the control that had the keyboard gives way
// (Set Up to the progress, the progress to a result or a failure), the keyboard moves to what takes
// its place: the progress line, the result, "Retry", or "Set Up Free Local AI" again; a step the
// keyboard moves onto is heard there, not announced as well.
class LocalAIStatusView final : public QWidget {
    Q_OBJECT

public:
    explicit LocalAIStatusView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // The text the status row shows: the progress caption, the ready or failure label, or the
    // set-up offer.
    QString statusText() const;
    // The integrity warning shown below the row; empty while none is shown.
    QString warningText() const;

    // "about 2.0 GB": bytes in units of 2^30, one decimal, a point in every locale.
    static QString sizeText(qint64 bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    SettingsViewModel& m_viewModel;
    QWidget* m_statusRow;
    SetupProgressLine* m_progressLine;
    QLabel* m_progress;  // the progress line's text
    QPushButton* m_cancel;
    SymbolLabel* m_ready;
    SymbolLabel* m_failure;
    QPushButton* m_retry;
    QPushButton* m_setUp;
    QLabel* m_offer;
    SymbolLabel* m_warning;
    SetupProgressSpeech m_speech;
};
