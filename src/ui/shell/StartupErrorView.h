#pragma once

#include <QtWidgets/QWidget>

class PersistenceError;

// Shown by the main window in place of the chat when the conversation store did not open: what
// went wrong and what the user can do.
class StartupErrorView final : public QWidget {
    Q_OBJECT

public:
    explicit StartupErrorView(const PersistenceError& error, QWidget* parent = nullptr);
};
