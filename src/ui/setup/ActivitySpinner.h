#pragma once

#include <QtWidgets/QWidget>

class QVariantAnimation;

// The small spinning progress indicator of the setup screens: twelve fading spokes turning once a
// second while the widget is shown.
class ActivitySpinner final : public QWidget {
    Q_OBJECT

public:
    explicit ActivitySpinner(int points = 14, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const int m_points;
    QVariantAnimation* m_turn;
    int m_step = 0;
};
