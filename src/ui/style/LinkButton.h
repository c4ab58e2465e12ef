#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>

// A button drawn as a link: no bezel, the accent colour, the caption size and a pointing hand.
class LinkButton final : public QPushButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the parent's palette, the one the accent comes from.
    void watchParent();
    // Writes the accent of the parent's palette into the style sheet.
    void applyAccent();

    QPointer<QWidget> m_watched;
};
