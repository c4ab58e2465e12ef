#pragma once

#include "app/PersistenceError.h"

#include <QtWidgets/QWidget>

#include <optional>

// Shown by the main window in place of the chat when the conversation store did not open: what
// went wrong and, when the cause is known, what the user can do; on the plain window colour. It
// holds no control, so nothing takes the keyboard there and a screen reader reads none of it by
// itself: the main window has its words said (see MainWindowView).
class StartupErrorView final : public QWidget {
    Q_OBJECT

public:
    explicit StartupErrorView(const std::optional<PersistenceError>& error, QWidget* parent = nullptr);

    // What the view says, as one text: the message, then the suggestion when there is one.
    const QString& words() const { return m_words; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_words;
};
