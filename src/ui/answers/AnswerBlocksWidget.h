#pragma once

#include "ui/answers/AnswerBlocksView.h"

#include <QtWidgets/QWidget>

class Clock;

// One reply's blocks in a widget of its own (where a reply stands alone, outside the transcript):
// its height follows its width; a drag selects across the blocks, Ctrl+C or the context menu
// copies the selection and Ctrl+A selects everything; a click without a drag opens the web link
// under it; the context menu over code offers "Copy Code"; a sideways wheel (or Shift with the
// wheel) over code scrolls it sideways. Screen readers read the reply's plain text.
class AnswerBlocksWidget : public QWidget {
    Q_OBJECT

public:
    explicit AnswerBlocksWidget(QWidget* parent = nullptr);
    AnswerBlocksWidget(Clock& clock, QWidget* parent = nullptr);
    ~AnswerBlocksWidget() override;

    void setContent(const QString& content);
    void setPointSizes(qreal pointSize, qreal codePointSize);
    AnswerBlocksView& view() { return m_view; }

    // The selection as two points (in either order) and its text.
    AnswerTextPoint selectionAnchor() const { return m_anchor; }
    AnswerTextPoint selectionFocus() const { return m_focus; }
    void setSelection(AnswerTextPoint anchor, AnswerTextPoint focus);
    void selectAll();
    QString selectedText() const;
    // Puts the selection on the clipboard; nothing when nothing is selected.
    void copySelection();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The clearing delay of "Copy Code".
    static constexpr int copiedCodeSeconds = 120;

Q_SIGNALS:
    // The web link a click opened.
    void linkOpened(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void contentChanged();

    Clock& m_clock;
    mutable AnswerBlocksView m_view;
    AnswerTextPoint m_anchor;
    AnswerTextPoint m_focus;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_dragging = false;
};
