#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>

class FileManagerReveal;
class MemoryNoteEditor;
class MemoryStore;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingsStore;
class SettingsViewModel;

// The "Memory" group of the Abilities pane: the memory switch and its caption and, while memory is
// on, the notes (oldest first, each with Edit and Forget), the field that adds a note, "Forget
// Everything" and "Show File in Finder". A notes file that could not be read is reported here; the
// store leaves it untouched until the user forgets everything. The list follows the store, so a
// note saved from a chat shows at once; an edit in progress survives such changes. While the app is
// locked the list, the editor and the field are hidden behind a sentence saying why (nothing typed
// is taken and then lost), Forget Everything asks for the unlock first, and the unlock brings the
// notes and an unfinished edit back.
class MemoryNotesSection final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryNotesSection(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // Adds the typed text as a note and empties the field; a blank text, or a locked app, does
    // nothing.
    void addNote();
    void forgetNote(const QUuid& id);
    // Forgets every note; while the app is locked, only after the unlock.
    void forgetEverything();
    // Opens the note's editor in place of its row (closing any other).
    void editNote(const QUuid& id);
    // Shows the file manager with the notes file selected, or `folder` when there is no such file;
    // when the file manager's answer is a failure, a sentence under the button says so, and is heard.
    void revealMemoryFile(const QString& folder);
    // What revealMemoryFile() shows: the notes file when the store still has its folder and the file
    // exists there, else the folder the button was made with.
    static QString revealTarget(const MemoryStore& memory, const QString& folder);

    QLineEdit& newNoteField() const { return *m_newNote; }
    QPushButton& addButton() const { return *m_add; }
    QPushButton& forgetEverythingButton() const { return *m_forgetAll; }
    QPushButton& showFileButton() const { return *m_showFile; }
    QLabel& unreadableWarning() const { return *m_unreadable; }
    QLabel& unsavedWarning() const { return *m_unsaved; }
    QLabel& notDeletedWarning() const { return *m_notDeleted; }
    QLabel& lockedNote() const { return *m_locked; }
    MemoryNoteEditor* editor() const { return m_editor; }
    // The notes as the list shows them, top to bottom.
    QStringList shownNotes() const;

    // Asks for a path to be shown in the file manager; `done` gets, later, whether it was shown (or
    // its folder opened in its place).
    using FileRevealer = std::function<void(const QString& path, std::function<void(bool shown)> done)>;
    // Replaces how the file manager is asked (tests). By default the desktop's file manager.
    void setFileRevealer(FileRevealer revealer) { m_reveal = std::move(revealer); }

private:
    void sync();
    void rebuildNotes();
    void saveEdit();
    void closeEditor();
    // The sentence under "Show File…" for the file manager's answer; a failure is also heard.
    void showRevealOutcome(const QString& folder, bool revealed);
    QWidget* noteRow(const QUuid& id, const QString& text);

    SettingsViewModel& m_viewModel;
    SettingsStore& m_settings;
    MemoryStore& m_memory;
    FileRevealer m_reveal;
    FileManagerReveal* m_fileManager = nullptr;  // made at the first reveal

    QCheckBox* m_switch = nullptr;
    // The paragraph under the switch.
    QWidget* m_about = nullptr;
    QLabel* m_unreadable = nullptr;
    QLabel* m_unsaved = nullptr;
    // The not-saved sentence was said as it appeared, during the add being made (said once).
    bool m_unsavedJustSaid = false;
    QLabel* m_notDeleted = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_locked = nullptr;
    // The last Forget Everything was refused by a failed unlock; cleared when the lock changes.
    bool m_lockRefused = false;
    QWidget* m_addRow = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    MemoryNoteEditor* m_editor = nullptr;
    QLineEdit* m_newNote = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_forgetAll = nullptr;
    QPushButton* m_showFile = nullptr;
    QLabel* m_revealFailed = nullptr;
};
