#pragma once

#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>

#include <optional>

// A command row of the conversation sidebar ("New Chat", "Settings"): a symbol, the title and,
// while the pointer is over the row, a shortcut hint at the trailing edge. The whole rounded row
// takes the click; it shows the hover fill while pointed at. The hint is a label only: the row
// installs no shortcut.
class SidebarActionRow final : public QAbstractButton {
    Q_OBJECT

public:
    SidebarActionRow(const QString& title, const QString& systemImage, std::optional<QString> hint,
                     QWidget* parent = nullptr);

    QString title() const { return text(); }
    QString systemImage() const { return m_systemImage; }
    const std::optional<QString>& hint() const { return m_hint; }
    // The keys shown as the hint, as this desktop writes them ("Ctrl+N"); empty keys: no hint.
    void setHintKeys(const QKeySequence& keys);
    bool isHovered() const { return m_hovered; }
    // Whether the hint is drawn now: only while hovered, and only when there is one.
    bool showsHint() const { return m_hovered && m_hint.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);

    QString m_systemImage;
    std::optional<QString> m_hint;
    bool m_hovered = false;
    // The focus ring shows only for focus that came from the keyboard.
    bool m_keyboardFocus = false;
};
