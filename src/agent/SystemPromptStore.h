#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

class SettingsStore;
class UnsavedAccount;

// The user's custom instructions: the text in memory over the sealed file "instructions.txt" (its
// plain content is the text's UTF-8 bytes exactly). Main thread only.
//
// The file is written sealed with the data key, never unsealed: while the local data is locked,
// when no key can be had, or when sealing fails, nothing is written and one error line is logged.
// A file that exists but cannot be read or opened sets loadFailed; from then on the file is not
// written and the legacy instructions are not moved until the user clears the instructions (or the
// application unlocks and the reload succeeds).
class SystemPromptStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed WRITE setLoadFailed NOTIFY loadFailedChanged)

public:
    static QString fileName();

    // Uses "instructions.txt" in `directory`, or in the memory notes' default folder when none is
    // given (no folder at all: the instructions live in memory only); creates the folder, loads the
    // file, then moves the instructions older builds kept in the settings. With `unsaved` (which
    // must outlive the store), instructions kept in memory that the file does not hold are
    // reported there until written.
    SystemPromptStore(SettingsStore& settings, const std::optional<QString>& directory,
                      UnsavedAccount* unsaved = nullptr, QObject* parent = nullptr);
    ~SystemPromptStore() override;

    // The instructions file; nothing without a folder.
    const std::optional<QString>& fileURL() const { return m_fileURL; }

    // The instructions as typed, untrimmed; empty when there are none and while locked.
    QString prompt() const { return m_prompt; }
    // Replaces the instructions in memory; writes nothing.
    void setPrompt(const QString& prompt);
    bool loadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed);

    // The base of every request's system prompt: the instructions trimmed of white space and line
    // ends, or the built-in prompt when that leaves nothing.
    QString effectivePrompt() const;
    // Whether the instructions hold anything besides white space and line ends.
    bool hasCustomPrompt() const;

    // Reads the file into `prompt`. A missing file changes nothing.
    void load();
    // Writes `prompt` to the file (see the class comment for when it does not). Failures are logged
    // and kept in saveFailure().
    void save();
    // Why the last write did not reach the disk (the system's or the vault's words: a full disk, a
    // folder that cannot be written, the data locked); nothing once a write succeeded. The text in
    // memory stays, and the next save writes it.
    const std::optional<QString>& saveFailure() const { return m_saveFailure; }
    // Empties the instructions, resets loadFailed and removes the file.
    void clear();
    // The app lock: the instructions leave memory, so nothing of them is shown or sent while
    // locked. Instructions the file does not hold yet (a save failed) are set aside, not thrown
    // away: the account goes on naming them, and reopenAfterUnlock() brings them back.
    void closeForLock();
    // The unlock: instructions set aside by the lock come back and are saved (nothing was read or
    // written meanwhile, so they are still the newest); else the file is read again and the older
    // builds' instructions are moved.
    void reopenAfterUnlock();
    // Moves the custom prompt and persona of older builds' settings into the file, then removes
    // those settings; they stay when the file could not be written, for the next attempt.
    void migrateFromDefaults();

    // The instructions made from an older build's prompt and personality; nothing when both are
    // blank.
    static std::optional<QString> composeMigratedPrompt(const QString& legacyPrompt, const QString& personality);

Q_SIGNALS:
    void promptChanged(const QString& prompt);
    void loadFailedChanged(bool failed);
    void saveFailureChanged();

private:
    // save(), telling whether the file was written.
    bool write();
    void setSaveFailure(const std::optional<QString>& failure);
    // Tells the account whether the instructions in memory are not in the file, and why.
    void reportUnsaved();
    // Whether the instructions in memory are not in the file (what reportUnsaved reports).
    bool holdsUnwritten() const;

    SettingsStore* m_settings;
    std::optional<QString> m_fileURL;
    QString m_prompt;
    bool m_loadFailed = false;
    std::optional<QString> m_saveFailure;
    UnsavedAccount* m_unsaved = nullptr;
    // The user's last change could not be written (a failed move of older settings loses nothing:
    // they stay where they were).
    bool m_changeUnwritten = false;
    // The instructions changed while the file could not be read: they are in memory only.
    bool m_changedWhileUnreadable = false;
    // The instructions not yet on disk when the app locked, held out of view until the unlock.
    std::optional<QString> m_setAside;
};
