#pragma once

#include <QtWidgets/QWidget>

// One 7-point dot per onboarding page, 6 points apart: the current page's in the accent colour,
// the others in the secondary colour at 30 %. Not clickable.
class OnboardingPageDots final : public QWidget {
    Q_OBJECT

public:
    OnboardingPageDots(int count, int current, QWidget* parent = nullptr);

    // "Page 2 of 6": what the dots say, for `current` counted from 0.
    static QString positionText(int current, int count);

    int current() const { return m_current; }
    void setCurrent(int current);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int m_count;
    int m_current;
};
