#pragma once

#include <QtWidgets/QPushButton>

// A button drawn as a link: no bezel, the accent colour, the caption size and a pointing hand.
class LinkButton final : public QPushButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
};
