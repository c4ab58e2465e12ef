#pragma once

#include <QtWidgets/QLabel>

// One line of plain text from outside (a model's or a computer's name) that never widens its window:
// a text longer than the room it is given is elided, with the whole text as its tooltip.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    // Whether the text is shown cut short.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};
