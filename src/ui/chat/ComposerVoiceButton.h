#pragma once

#include <QtWidgets/QWidget>

// The composer's voice control: a microphone in a 28-point square whose whole area takes presses.
// It is a press, not a button: it reports when a press begins and when it ends (moving the pointer
// in between changes nothing), and the composer decides from the press's length what to do. The
// microphone is filled and red while recording, outlined in the secondary colour otherwise.
class ComposerVoiceButton final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 28;

    explicit ComposerVoiceButton(QWidget* parent = nullptr);

    void setRecording(bool recording);
    bool isRecording() const { return m_recording; }

    // The red of recording, for the light or dark appearance of `palette`.
    static QColor recordingRed(const QPalette& palette);

    QSize sizeHint() const override { return {side, side}; }

Q_SIGNALS:
    void pressBegan();
    void pressEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_recording = false;
    bool m_pressed = false;
};
