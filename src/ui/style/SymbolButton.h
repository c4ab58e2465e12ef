#pragma once

#include "ui/style/SymbolImages.h"

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

#include <optional>

class HoverLift;

// A borderless button that shows one symbol centred in its square; the whole square takes the
// click. Its colour is the secondary foreground unless set; with a hover scale it enlarges while
// pointed at.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, double side, double symbolPoints, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    // Nothing: the palette's secondary foreground.
    void setColour(std::optional<QColor> colour);
    std::optional<QColor> colour() const { return m_colour; }
    void setWeight(SymbolImages::Weight weight);
    // Enlarges the symbol by `scale` while the pointer is over the button.
    void setHoverScale(double scale);
    HoverLift* hoverLift() const { return m_lift; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus ring shows for any focus but a click's.
    bool m_keyboardFocus = false;
    QString m_symbol;
    double m_side;
    double m_symbolPoints;
    std::optional<QColor> m_colour;
    SymbolImages::Weight m_weight = SymbolImages::Weight::regular;
    HoverLift* m_lift = nullptr;
};
