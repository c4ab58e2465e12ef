#pragma once

#include <QtWidgets/QAbstractButton>

// The composer's Ghost toggle: the ghost, 15 points, in a 28-point square that takes clicks over its
// whole area; in the accent colour on a faint accent square while Ghost mode is on, otherwise in the
// secondary colour. While the toggle is not available (a normal chat that holds messages) it is drawn
// faded, yet it still reports hover and clicks, so its explainer can come up and a click can put it
// away; the owner decides what a click does. Its checked state follows Ghost mode and changes only
// through setGhost().
class ComposerGhostToggle final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 28;

    explicit ComposerGhostToggle(QWidget* parent = nullptr);

    void setGhost(bool ghost);
    bool isGhost() const { return isChecked(); }
    void setAvailable(bool available);
    bool isAvailable() const { return m_available; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {side, side}; }

Q_SIGNALS:
    void hoverEntered();
    void hoverLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override {}

private:
    bool m_available = true;
    bool m_hovered = false;
};
