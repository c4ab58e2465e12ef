#pragma once

#include "chat/ChatViewModel.h"

#include <QtWidgets/QWidget>

// The card that explains Ghost mode: the explainer's title, body and state line, 272 points wide
// and as tall as its text, on the window colour (lifted by the strong fill in a dark appearance)
// with a hairline border and a soft shadow. It cannot be clicked (the pointer goes through it) and
// shows no text to accessibility: the Ghost toggle carries the same texts.
class GhostModeHoverCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 272;
    // Room around the card for its shadow; the card's own rectangle is cardRect().
    static constexpr int shadowMargin = 12;

    explicit GhostModeHoverCard(QWidget* parent = nullptr);

    void setExplainer(const ChatViewModel::GhostExplainer& explainer);
    const ChatViewModel::GhostExplainer& explainer() const { return m_explainer; }

    // The card without its shadow, in the widget's coordinates.
    QRect cardRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        QFont font;
        QColor colour;
    };
    QList<Line> lines() const;
    int cardHeight() const;

    ChatViewModel::GhostExplainer m_explainer;
};
