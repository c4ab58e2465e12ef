#pragma once

#include <QtWidgets/QWidget>

class ActivitySpinner;
class QLabel;

// A setup step under way: the spinner and its line ("Downloading model (42%)…"). The line takes
// the keyboard, so that the focus has a place to go when the button that started the step gives
// way to it, and a ring shows around the text while it has it. A screen reader reads the line by
// its spoken text, which the owner moves on only at the step's marks (see SetupProgressSpeech);
// while the line has the keyboard the spoken text waits for it to leave, so the focused object's
// name does not change under the user (the owner announces the marks).
class SetupProgressLine final : public QWidget {
    Q_OBJECT

public:
    explicit SetupProgressLine(QWidget* parent = nullptr);

    void setText(const QString& shown, const QString& spoken);
    QLabel& label() const { return *m_label; }
    ActivitySpinner& spinner() const { return *m_spinner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ActivitySpinner* m_spinner;
    QLabel* m_label;
    QString m_spoken;
};
