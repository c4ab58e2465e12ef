#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class CompanionArtStore;

// The companion, large and idle, in a chat without messages: the drawn ghost, `ghostHeight` points
// high and 84/108 of that wide. Hidden from accessibility as a whole: it is decoration.
class CompanionGreetingView final : public QWidget {
    Q_OBJECT

public:
    CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight,
                          QWidget* parent = nullptr);

    double ghostHeight() const { return m_ghostHeight; }
    // The figure's frame for a height: (height × 84 / 108) × height.
    static QSizeF frameFor(double ghostHeight);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<CompanionArtStore> m_artStore;
    bool m_reduceAnimation;
    double m_ghostHeight;
};
