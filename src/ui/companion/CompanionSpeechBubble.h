#pragma once

#include <QtWidgets/QWidget>

class QLabel;

// The small card in which the companion says something short: the text in the caption font, cut
// to four lines, on the window colour with a thin outline and a soft shadow. It takes no clicks,
// so whatever lies under it stays usable; its accessible name is "Lumaret says: " and the text.
class CompanionSpeechBubble final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 300;
    static constexpr int maximumLines = 4;

    explicit CompanionSpeechBubble(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // Replaces the words in place.
    void setText(const QString& text);
    // The words as shown: cut at the fourth line with an ellipsis when longer.
    QString shownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString m_text;
    QLabel* m_label;
};
