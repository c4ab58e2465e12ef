#pragma once

#include <QtWidgets/QWidget>

class QVariantAnimation;

// The row above the composer's text field while voice input is on: the microphone and a status
// line of at most two lines ("Getting ready…" until the audio runs, then the listening
// instruction, then the words heard so far), on a faint red while the audio runs and a faint grey
// before. The microphone pulses while the audio runs.
class ComposerListeningIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit ComposerListeningIndicator(QWidget* parent = nullptr);

    void setState(bool engineLive, const QString& partialTranscript);
    bool isEngineLive() const { return m_engineLive; }
    // The status line as shown (before eliding).
    QString statusText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The status line's lines at `width`, at most two, the second elided.
    QStringList laidOutLines(int width) const;
    int textWidth(int width) const;
    void updatePulse();

    bool m_engineLive = false;
    QString m_partialTranscript;
    double m_pulse = 1.0;
    QVariantAnimation* m_pulseAnimation;
};
