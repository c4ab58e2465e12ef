#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QVariantAnimation;
class QWidget;

// Enlarges a self-painting control while the pointer is over it: the control paints its content
// scaled about its centre by currentScale(), which moves between 1.0 and `scale` with the quick
// spring whenever the hover state changes. Owned by the control; the control's paint event reads
// currentScale(). Main thread only.
class HoverLift final : public QObject {
    Q_OBJECT

public:
    HoverLift(QWidget& target, double scale);

    double scale() const { return m_scale; }
    bool isHovered() const { return m_hovered; }
    // The size factor to paint with now.
    double currentScale() const { return m_current; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovered(bool hovered);

    QPointer<QWidget> m_target;
    double m_scale;
    bool m_hovered = false;
    double m_current = 1.0;
    QVariantAnimation* m_animation;
};
