#pragma once

#include "ui/style/DesignTokens.h"

#include <QtCore/QString>
#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

class QLabel;

// A symbol followed by a wrapping text, both in one tone: the settings panes' status labels ("In
// use", "Connected", a failure message, a warning) and headings (an empty symbol: the text alone).
// The text is shown as given, never as markup. It takes no keyboard of its own; given it (a result
// the keyboard moved onto, a heading that is a stop of Tab), it shows a ring.
class SymbolLabel final : public QWidget {
    Q_OBJECT

public:
    enum class Tone { primary, secondary, success, warning };

    // Read as a line of text, or with `role` (a heading).
    SymbolLabel(const QString& symbol, const QString& text, Tone tone,
                DesignTokens::TextStyle style = DesignTokens::TextStyle::caption, QWidget* parent = nullptr,
                QAccessible::Role role = QAccessible::StaticText);

    QString text() const;
    void setText(const QString& text);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    Tone tone() const { return m_tone; }
    void setTone(Tone tone);
    // The colour of the tone under the application's palette.
    static QColor colour(Tone tone, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();

    QString m_symbol;
    Tone m_tone;
    DesignTokens::TextStyle m_style;
    QLabel* m_icon;
    QLabel* m_text;
};
