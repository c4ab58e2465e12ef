#pragma once

#include <QtWidgets/QWidget>

class AppLockService;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SymbolLabel;
class SystemPromptStore;

// The rows of the AI pane's "Instructions" section: the editor of the standing instructions, saved
// sealed on every change, with the built-in instructions behind it while it holds nothing but white
// space, "Reset to Default", and a notice while the saved instructions could not be opened. An
// unreadable instructions file is never written over by typing; only "Reset to Default" starts over
// (it removes that file), as the notice asks. While the app is locked the instructions are not
// read: the editor and the reset are disabled, with a sentence saying why, so nothing typed then is
// taken and lost; the unlock brings the instructions back.
class AIInstructionsSection final : public QWidget {
    Q_OBJECT

public:
    AIInstructionsSection(SystemPromptStore& store, AppLockService& lock, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }

private:
    void sync();
    void reset();

    SystemPromptStore& m_store;
    AppLockService& m_lock;
    QPlainTextEdit* m_editor;
    QLabel* m_placeholder;
    QPushButton* m_reset;
    SymbolLabel* m_loadFailed;
    QLabel* m_locked;
    QLabel* m_unsaved;
};
