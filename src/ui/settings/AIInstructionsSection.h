#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class SymbolLabel;
class SystemPromptStore;

// The rows of the AI pane's "Instructions" section: the editor of the standing instructions, saved
// sealed on every change, with the built-in instructions behind it while it holds nothing but white
// space, "Reset to Default", and a notice while the saved instructions could not be opened. An
// unreadable instructions file is never written over by typing; only "Reset to Default" starts over
// (it removes that file), as the notice asks.
class AIInstructionsSection final : public QWidget {
    Q_OBJECT

public:
    explicit AIInstructionsSection(SystemPromptStore& store, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }

private:
    void sync();
    void reset();

    SystemPromptStore& m_store;
    QPlainTextEdit* m_editor;
    QLabel* m_placeholder;
    QPushButton* m_reset;
    SymbolLabel* m_loadFailed;
};
