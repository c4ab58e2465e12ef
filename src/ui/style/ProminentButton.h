#pragma once

#include <QtWidgets/QPushButton>

// The filled button of a window's main action ("Unlock", "Got it"): the accent colour with the
// highlighted-text colour on it, rounded, at the large control size, with an optional symbol
// before the title. It is the default button: Return presses it while its window has no other
// default.
class ProminentButton final : public QPushButton {
    Q_OBJECT

public:
    explicit ProminentButton(const QString& title, QWidget* parent = nullptr);

    // The same filled button at a small control's size, in a `points` large font, for a row of
    // small buttons ("Allow" beside "Not now"): no default, reached with Tab, its ring drawn as the
    // large one's is.
    static ProminentButton* compact(const QString& title, double points, QWidget* parent = nullptr);

    // A symbol (SymbolImages name) drawn before the title; empty: none.
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return m_symbol; }
    void setMinimumButtonWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_minimumWidth = 0;
    int m_height;
    int m_padding;
};
