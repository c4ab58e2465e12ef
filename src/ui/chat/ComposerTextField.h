#pragma once

#include <QtWidgets/QWidget>

class ComposerTextView;

// The composer's text field: the message field on a rounded card (10-point corners), with the
// placeholder "Message Lumaret..." behind it while the message is empty. Clicks on the placeholder
// reach the field. It takes the width it is given and the height the field wants.
class ComposerTextField final : public QWidget {
    Q_OBJECT

public:
    explicit ComposerTextField(QWidget* parent = nullptr);

    ComposerTextView* textView() const { return m_textView; }

    static QString placeholderText();
    // Shown while the message is the empty string (a message of blanks hides it).
    void setPlaceholderShown(bool shown);
    bool isPlaceholderShown() const { return m_placeholderShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComposerTextView* m_textView;
    bool m_placeholderShown = true;
};
