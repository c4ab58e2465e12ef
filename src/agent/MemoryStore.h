#pragma once

#include "app/DeletionError.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

class Clock;
class SettingsStore;
class UnsavedAccount;

// The memory notes about the user: an ordered list in memory (oldest first) over the sealed notes
// file "memory.md", and the undoable receipts of recent saves. Main thread only.
//
// The file is the header followed by one "- " line per note. It is written sealed with the data
// key, never unsealed: while the local data is locked, when no key can be had, or when sealing
// fails, nothing is written and one error line is logged. A notes file that exists but cannot be
// read or opened sets loadFailed, and from then on the file is never written until the user clears
// the notes (or the application unlocks and the reload succeeds); changes stay in memory.
class MemoryStore final : public QObject {
    Q_OBJECT

public:
    struct Fact {
        QUuid id;
        QString text;
        // When the note was created; a note read from the file carries the moment it was read.
        QDateTime recordedAt;
        bool operator==(const Fact&) const = default;
    };

    // An undoable notice of one save by remember().
    struct Receipt {
        QUuid id;
        // The note that was added or updated.
        QUuid factID;
        // The text that was saved.
        QString text;
        // The note's text before an update; nothing when the note was new.
        std::optional<QString> previousText;
        // Why the save did not reach the disk, as the save answered (saveFailure()); nothing when the
        // file was written. Such a note lives in memory only, until a later save writes it.
        std::optional<QString> unsaved;
        bool operator==(const Receipt&) const = default;
    };

    static constexpr qsizetype maxFacts = 80;
    static constexpr qsizetype maxReceipts = 3;
    static constexpr qsizetype maxNoteCharacters = 240;
    static constexpr qsizetype promptBudget = 4000;
    // The largest notes or instructions file that is read. A real one is a few kilobytes; a larger
    // file is treated as unreadable (the store is marked failed and the file kept), so a stray huge
    // file is never read into memory.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    static QString fileName();
    // The header of the notes file, before the note lines (243 characters, ending in a blank line).
    static QString fileHeader();
    // The application's data folder named by the bundle identifier; nothing when the system has
    // no data folder.
    static std::optional<QString> defaultDirectory();

    // Uses `directory`, or the default folder when none is given (no folder at all: the notes live
    // in memory only), creates it, folds in the partition files of older builds, then loads.
    // `clock` (default: the system clock) stamps new notes. With `unsaved` (which must outlive the
    // store), notes kept in memory that the file does not hold are reported there until written.
    MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, QObject* parent = nullptr);
    MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, const Clock& clock,
                UnsavedAccount* unsaved = nullptr, QObject* parent = nullptr);
    ~MemoryStore() override;

    const std::optional<QString>& directory() const { return m_directory; }

    const QList<Fact>& facts() const { return m_facts; }
    // Replaces the notes in memory; writes nothing.
    void setFacts(const QList<Fact>& facts);
    const QList<Receipt>& receipts() const { return m_receipts; }
    void setReceipts(const QList<Receipt>& receipts);
    bool loadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed);
    // Whether the notes go into the system prompt. Mirrors the memoryEnabled setting; setting it
    // writes the setting every time, and notifies only on a change.
    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled);

    // Folds "memory-open.md", "memory-work.md" and "memory-personal.md" into the notes file and
    // deletes them once the notes file is written. Does nothing when none of them exists; stops
    // without writing or deleting anything when a file cannot be read, opened or decoded.
    void mergePartitionFiles();
    // Reads the notes file into memory (the newest 80 notes). A missing file changes nothing.
    void load();
    // Writes the notes to the file (see the class comment for when it does not).
    void save();
    // Why the last save did not reach the disk (the system's or the vault's words: a full disk, a
    // folder that cannot be written, the data locked); nothing once a save has written the file.
    // The notes in memory stay as they are, and the next save writes them all.
    const std::optional<QString>& saveFailure() const { return m_saveFailure; }
    // Why the last deletion of notes was not written (nothing was deleted then, and the notes stay
    // listed); nothing once a deletion has been written, or when none failed.
    const std::optional<DeletionError>& deletionFailure() const { return m_deletionFailure; }

    // Every deletion below (clear, forget, deleteFact, the undo of a new note) writes the notes
    // file without the notes first; they leave the list only once it is written. When it cannot be
    // written, nothing changes and deletionFailure says why, until a later deletion is written.

    // Removes every note and receipt, resets loadFailed and writes a notes file without notes;
    // whether that was written (false: nothing changed, and deletionFailure says why).
    bool clear();
    // Removes every note and receipt in memory and forgets every failure, writing nothing: for the
    // removal of the notes file itself.
    void clearInMemory();

    // The app lock: the notes and receipts leave memory, so nothing of them is shown or sent while
    // locked. Notes the file does not hold yet (a save failed) are set aside, not thrown away: the
    // account goes on naming them, and reopenAfterUnlock() brings them back.
    void closeForLock();
    // The unlock: notes set aside by the lock come back and are saved (nothing was read or written
    // meanwhile, so they are still the newest); else the notes are read from the file again.
    void reopenAfterUnlock();

    // Adds the cleaned text as a new note, or updates the note with the same key in place. Gives
    // the saved text; nothing when the cleaned text is empty.
    std::optional<QString> record(const QString& text);
    // As record(), and keeps a receipt of the save (the newest 3 are kept): undoable when the file
    // was written, else carrying why not.
    std::optional<Receipt> remember(const QString& fact);
    // Removes the notes matching(about) names and their receipts; gives the removed texts in
    // stored order (none when nothing matched or the deletion could not be written).
    QStringList forget(const QString& about);
    // Removes the receipt and changes its note back: a new note is removed, an updated one gets its
    // previous text. False when the note no longer exists, or when the note could not be removed
    // (then the receipt stays).
    bool undo(const Receipt& receipt);
    // Removes the receipt; the notes stay.
    void dismiss(const Receipt& receipt);
    // Removes the note with `id` and its receipts; false when the deletion could not be written.
    bool deleteFact(const QUuid& id);

    // What editFact() did.
    enum class EditOutcome {
        edited,             // the note has the new text (also when it equalled the old one)
        emptyText,          // nothing is left of the text once cleaned: the note keeps its text
        sameAsAnotherNote,  // another note already says this: both notes stay as they were
        noSuchNote,         // no note has the identifier (it went meanwhile): nothing changed
    };
    // Gives the note with `id` the cleaned `text` in place (same identifier, place and time) and
    // saves. An edit never removes a note: a text that would leave the note empty or merge it into
    // another one is refused and changes nothing. The note's receipts are dropped, since undoing
    // them would now put back a text the user replaced.
    EditOutcome editFact(const QUuid& id, const QString& text);

    // The notes a free-text query names, in stored order: those whose key contains the query's key,
    // or every word of 3 or more characters of it.
    QList<Fact> matching(const QString& query) const;
    // The memory section of the system prompt: the newest notes that fit the budget, in stored
    // order, between two fixed sentences; empty when memory is off or nothing fits.
    QString promptBlock() const;

    // The note texts in a file's text: the "- " lines, trimmed of blanks, in order.
    static QStringList parseNotes(const QString& text);
    // The plain content of a notes file holding `notes`.
    static QString renderFile(const QStringList& notes);
    // `notes` without empty keys and repeated keys (the first one wins), at most 80 long.
    static QStringList uniqueNotes(const QStringList& notes);
    // The note key; two notes with equal keys are the same note.
    static QString normalize(const QString& text);
    // A text as a note saves it: trimmed, line breaks as spaces, cut to its first 240 characters.
    static QString cleaned(const QString& text);

Q_SIGNALS:
    void factsChanged();
    void receiptsChanged();
    void loadFailedChanged(bool failed);
    void isEnabledChanged(bool enabled);
    void saveFailureChanged();
    // After every deletion that failed, and when a failure is no longer so.
    void deletionFailureChanged();

private:
    QString filePath(const QString& name) const;
    int indexOfKey(const QString& key) const;
    void setSaveFailure(const std::optional<QString>& failure);
    // Tells the account whether notes in memory are not in the file, and why.
    void reportUnsaved();
    void setDeletionFailure(const std::optional<DeletionError>& failure);
    // Writes the notes file as `facts` would make it (nothing to write without a folder or while
    // the file could not be read, unless `overUnreadable`). On success the notes are `facts` and
    // the receipts `receipts`; otherwise nothing changes, deletionFailure says why (`item`, `count`),
    // and false is answered.
    bool writeDeletion(const QList<Fact>& facts, const QList<Receipt>& receipts, DeletionError::Item item,
                       qsizetype count, bool overUnreadable = false);

    SettingsStore* m_settings;
    const Clock* m_clock;
    std::optional<QString> m_directory;
    QList<Fact> m_facts;
    QList<Receipt> m_receipts;
    bool m_loadFailed = false;
    bool m_isEnabled = true;
    std::optional<QString> m_saveFailure;
    std::optional<DeletionError> m_deletionFailure;
    UnsavedAccount* m_unsaved = nullptr;
    // The notes changed while the file could not be read: they are in memory only.
    bool m_changedWhileUnreadable = false;
    // The notes not yet on disk when the app locked, held out of view until the unlock.
    std::optional<QList<Fact>> m_setAside;
};
