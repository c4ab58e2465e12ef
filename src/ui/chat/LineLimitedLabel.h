#pragma once

#include <QtWidgets/QLabel>

// A wrapping plain-text label that shows at most a given number of lines; text beyond the last
// line is cut with an ellipsis at the end of that line. The full text stays available (fullText)
// for accessibility and copying.
class LineLimitedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit LineLimitedLabel(QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    // 0: no limit.
    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int lines);

    // `text` as shown in `width` pixels of `font` within `maximumLines` lines (0: no limit); the
    // number of lines it takes goes to `lines` when given.
    static QString shownText(const QString& text, const QFont& font, int width, int maximumLines, int* lines = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    QString m_fullText;
    int m_maximumLines = 0;
};
