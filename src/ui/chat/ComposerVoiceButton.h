#pragma once

#include <QtWidgets/QWidget>

// The composer's voice control: a microphone in a 28-point square whose whole area takes presses.
// It is a press, not a button: it reports when a press begins and when it ends (moving the pointer
// in between changes nothing), and the composer decides from the press's length what to do. The
// microphone is filled and red while recording, outlined in the secondary colour otherwise. The
// keyboard reaches it with Tab: Space or Return is a press for as long as it is held, and a ring
// shows while the focus came from the keyboard. Assistive technology reads it as a push button,
// pressed while recording, whose press action is a click.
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
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static bool isPressKey(const QKeyEvent& event);
    void endPress();

    bool m_recording = false;
    bool m_pressed = false;
    // The press is held by a key, not by the pointer.
    bool m_keyPress = false;
    bool m_keyboardFocus = false;
};
