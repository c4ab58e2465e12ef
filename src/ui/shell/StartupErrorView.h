#pragma once

#include "app/PersistenceError.h"

#include <QtWidgets/QWidget>

#include <optional>

// Shown by the main window in place of the chat when the conversation store did not open: what
// went wrong and, when the cause is known, what the user can do; on the plain window colour.
class StartupErrorView final : public QWidget {
    Q_OBJECT

public:
    explicit StartupErrorView(const std::optional<PersistenceError>& error, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
