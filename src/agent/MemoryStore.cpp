#include "agent/MemoryStore.h"

#include "agent/MemoryNoteText.h"
#include "app/SettingsStore.h"
#include "app/UnsavedAccount.h"
#include "support/TextLimits.h"
#include "store/FileWriteError.h"
#include "store/LocalDataVault.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype minimumWordLength = 3;

const QStringList& partitionFileNames()
{
    static const QStringList names{u"memory-open.md"_s, u"memory-work.md"_s, u"memory-personal.md"_s};
    return names;
}

QString keyAccount() { return QString::fromUtf16(LocalDataVault::keyAccount); }

QString descriptionOf(const std::exception& error)
{
    if (const auto* fileError = dynamic_cast<const FileWriteError*>(&error))
        return fileError->description();
    return QString::fromUtf8(error.what());
}

// How reading one notes file went.
enum class FileRead {
    missing,     // there is no such file
    unreadable,  // the file exists but its bytes could not be read
    unopened,    // sealed, and the data key is not available or the box does not open
    notText,     // the opened bytes are not UTF-8
    read,
};

FileRead readNotesFile(const QString& path, QString& text, QString& readError)
{
    QFile file(path);
    if (!file.exists())
        return FileRead::missing;
    if (!file.open(QIODevice::ReadOnly)) {
        readError = file.errorString();
        return FileRead::unreadable;
    }
    if (file.size() > MemoryStore::maxFileBytes) {
        readError = u"The file is larger than %1 bytes."_s.arg(MemoryStore::maxFileBytes);
        return FileRead::unreadable;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() > MemoryStore::maxFileBytes) {
        readError = u"The file is larger than %1 bytes."_s.arg(MemoryStore::maxFileBytes);
        return FileRead::unreadable;
    }
    if (file.error() != QFileDevice::NoError) {
        readError = file.errorString();
        return FileRead::unreadable;
    }
    const std::optional<QByteArray> plain = openSealedFileIfSealed(bytes, LocalDataVault::keychain(), keyAccount());
    if (!plain)
        return FileRead::unopened;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(*plain);
    if (decoder.hasError())
        return FileRead::notText;
    return FileRead::read;
}

// Seals `content` and writes it to `path`. The notes are the user's own words, so they are never
// written unsealed: when the data is locked, no key can be had or sealing fails, nothing is written.
// Every failure logs `failure` with the reason and gives the reason; nothing when the file was written.
std::optional<QString> writeSealed(const QString& content, const QString& path, QStringView failure)
{
    if (LocalDataVault::isDataLocked()) {
        const QString reason = QString::fromUtf8(LocalDataVault::Locked().what());
        Log::app().error(failure, reason);
        return reason;
    }
    QByteArray sealed;
    try {
        sealed = LocalDataVault::sealFile(content.toUtf8(), LocalDataVault::keychain(), keyAccount());
    } catch (const std::exception& error) {
        const QString reason = descriptionOf(error);
        Log::app().error(failure, reason);
        return reason;
    }
    try {
        writeProtectedFile(sealed, path);
    } catch (const std::exception& error) {
        const QString reason = descriptionOf(error);
        Log::app().error(failure, reason);
        return reason;
    }
    return std::nullopt;
}

}  // namespace

QString MemoryStore::fileName() { return u"memory.md"_s; }

QString MemoryStore::fileHeader()
{
    return u"# What Zaravel remembers\n\nThese are Zaravel's notes about you from your chats. Add, edit and delete "
           u"them in Settings; the app reads them fresh on every launch. The file itself is encrypted on this computer, "
           u"so a text editor shows only ciphertext.\n\n"_s;
}

std::optional<QString> MemoryStore::defaultDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return QDir(base).filePath(QString::fromUtf16(Constants::bundleIdentifier));
}

MemoryStore::MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, QObject* parent)
    : MemoryStore(settings, directory, Clock::system(), nullptr, parent)
{
}

MemoryStore::MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, const Clock& clock,
                         UnsavedAccount* unsaved, QObject* parent)
    : QObject(parent), m_settings(&settings), m_clock(&clock), m_isEnabled(settings.memoryEnabled()),
      m_unsaved(unsaved)
{
    const std::optional<QString> folder =
        directory && !directory->isEmpty() ? directory : defaultDirectory();
    if (folder)
        OwnerOnlyFolder::make(*folder);  // a failure shows when the file is written
    m_directory = folder;

    // The settings' memory switch may be set on the settings store directly.
    connect(m_settings, &SettingsStore::memoryEnabledChanged, this, [this](bool enabled) {
        if (m_isEnabled == enabled)
            return;
        m_isEnabled = enabled;
        Q_EMIT isEnabledChanged(enabled);
    });

    mergePartitionFiles();
    load();
}

MemoryStore::~MemoryStore()
{
    if (m_unsaved)
        m_unsaved->clear(u"notes"_s);
}

void MemoryStore::setFacts(const QList<Fact>& facts)
{
    if (m_facts == facts)
        return;
    m_facts = facts;
    Q_EMIT factsChanged();
}

void MemoryStore::setReceipts(const QList<Receipt>& receipts)
{
    if (m_receipts == receipts)
        return;
    m_receipts = receipts;
    Q_EMIT receiptsChanged();
}

void MemoryStore::setLoadFailed(bool failed)
{
    if (m_loadFailed == failed)
        return;
    m_loadFailed = failed;
    // Read again or replaced (Forget Everything): what was changed meanwhile is not the notes now.
    m_changedWhileUnreadable = false;
    reportUnsaved();
    Q_EMIT loadFailedChanged(failed);
}

void MemoryStore::setEnabled(bool enabled)
{
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        Q_EMIT isEnabledChanged(enabled);
    }
    m_settings->setMemoryEnabled(enabled);
}

QString MemoryStore::filePath(const QString& name) const { return QDir(*m_directory).filePath(name); }

// ---------------------------------------------------------------------------------------------
// The file

QStringList MemoryStore::parseNotes(const QString& text)
{
    QStringList notes;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString piece = MemoryNoteText::trimmedOfBlanks(line);
        if (!piece.startsWith(u"- "_s))
            continue;
        const QString note = MemoryNoteText::trimmedOfBlanks(piece.sliced(2));
        if (!note.isEmpty())
            notes.append(note);
    }
    return notes;
}

QString MemoryStore::renderFile(const QStringList& notes)
{
    QStringList lines;
    lines.reserve(notes.size());
    // One note, one line: a line break inside a note would split it and could forge other notes.
    for (const QString& note : notes)
        lines.append(u"- "_s + MemoryNoteText::withLineBreaksAsSpaces(note));
    return fileHeader() + lines.join(u'\n') + u'\n';
}

QStringList MemoryStore::uniqueNotes(const QStringList& notes)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString& note : notes) {
        const QString key = normalize(note);
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        unique.append(note);
    }
    if (unique.size() > maxFacts)
        unique.resize(maxFacts);
    return unique;
}

QString MemoryStore::normalize(const QString& text) { return MemoryNoteText::key(text); }

QString MemoryStore::cleaned(const QString& text)
{
    const QString oneLine = MemoryNoteText::withLineBreaksAsSpaces(text.trimmed());
    return TextLimits::firstCharacters(oneLine, maxNoteCharacters);
}

// A note's id, from its text as notes are compared (normalize): the same at every reading.
static QUuid noteID(const QString& text)
{
    static const QUuid notes(u"6f1d2c8e-4b7a-4e0f-9a53-2d9c1e7b8f40"_s);
    return QUuid::createUuidV5(notes, MemoryStore::normalize(text));
}

void MemoryStore::load()
{
    if (!m_directory)
        return;
    QString text;
    QString readError;
    switch (readNotesFile(filePath(fileName()), text, readError)) {
    case FileRead::missing:
        return;
    case FileRead::unreadable:
        // Not the same as a missing file: treating it as empty would let the next save replace it.
        setLoadFailed(true);
        Log::app().error(u"Memory: the notes file exists but could not be read: %1", readError);
        return;
    case FileRead::unopened:
        setLoadFailed(true);
        Log::app().error(u"Memory: the notes file is sealed with a key this computer no longer has");
        return;
    case FileRead::notText:
        setLoadFailed(true);
        return;
    case FileRead::read:
        break;
    }
    QStringList notes = parseNotes(text);
    if (notes.size() > maxFacts)
        notes = notes.sliced(notes.size() - maxFacts);
    QList<Fact> facts;
    facts.reserve(notes.size());
    const QDateTime now = m_clock->now();
    // A note gets the same id at every reading as when it was recorded (noteID), so an editor opened
    // before the notes were read again (a lock and an unlock) still names it. A second note with the
    // same text in a file edited by hand gets an id of its own.
    QSet<QUuid> ids;
    for (const QString& note : std::as_const(notes)) {
        QUuid id = noteID(note);
        if (ids.contains(id))
            id = QUuid::createUuid();
        ids.insert(id);
        facts.append(Fact{id, note, now});
    }
    setFacts(facts);
}

void MemoryStore::save()
{
    // Set aside for the lock, the notes are not in memory: the file is written once they are back.
    if (!m_directory || m_setAside)
        return;
    if (m_loadFailed) {
        // Never written over the file that could not be read: the change lives in memory only.
        m_changedWhileUnreadable = true;
        reportUnsaved();
        return;
    }
    QStringList texts;
    texts.reserve(m_facts.size());
    for (const Fact& fact : std::as_const(m_facts))
        texts.append(fact.text);
    setSaveFailure(writeSealed(renderFile(texts), filePath(fileName()), u"Memory: could not write the notes file: %1"));
}

void MemoryStore::setSaveFailure(const std::optional<QString>& failure)
{
    if (m_saveFailure == failure)
        return;
    m_saveFailure = failure;
    reportUnsaved();
    Q_EMIT saveFailureChanged();
}

void MemoryStore::reportUnsaved()
{
    if (!m_unsaved)
        return;
    const QString piece = u"notes"_s;
    if (m_loadFailed) {
        if (!m_changedWhileUnreadable) {
            m_unsaved->clear(piece);
            return;
        }
        m_unsaved->report(piece, {u"Changes to your notes could not be saved because Lumaret couldn't read its notes "
                                  u"file and won't write over it; quitting loses them."_s,
                                  {}});
        return;
    }
    if (!m_saveFailure) {
        m_unsaved->clear(piece);
        return;
    }
    if (m_setAside) {
        // Nothing can be written while locked; the unlock saves them.
        m_unsaved->report(piece, {u"Changes to your notes could not be saved (%1). Lumaret keeps them while it is "
                                  u"locked: make room on the disk and unlock it to save them, or quit and lose them."_s
                                      .arg(*m_saveFailure),
                                  {}});
        return;
    }
    m_unsaved->report(piece, {u"Changes to your notes could not be saved (%1). Make room on the disk, then add, edit "
                              u"or delete a note to save them, or quit and lose them."_s.arg(*m_saveFailure),
                              [this] { save(); }});
}

void MemoryStore::setDeletionFailure(const std::optional<DeletionError>& failure)
{
    if (m_deletionFailure == failure)
        return;
    m_deletionFailure = failure;
    Q_EMIT deletionFailureChanged();
}

bool MemoryStore::writeDeletion(const QList<Fact>& facts, const QList<Receipt>& receipts, DeletionError::Item item,
                                qsizetype count, bool overUnreadable)
{
    if (m_directory && (!m_loadFailed || overUnreadable)) {
        QStringList texts;
        texts.reserve(facts.size());
        for (const Fact& fact : facts)
            texts.append(fact.text);
        const std::optional<QString> failure =
            writeSealed(renderFile(texts), filePath(fileName()), u"Memory: could not write a deletion: %1");
        if (failure) {
            // Told for every failed deletion, also one that fails as the last did.
            m_deletionFailure = DeletionError(item, *failure, count);
            Q_EMIT deletionFailureChanged();
            return false;
        }
        // Written whole: every note in memory is on disk now, unsaved ones included.
        setSaveFailure(std::nullopt);
    } else if (m_directory && m_loadFailed) {
        // Not written over the file that could not be read: the deletion lives in memory only.
        m_changedWhileUnreadable = true;
        reportUnsaved();
    }
    setDeletionFailure(std::nullopt);
    setFacts(facts);
    setReceipts(receipts);
    return true;
}

bool MemoryStore::clear()
{
    // A notes file that could not be read is replaced by an empty one: that is the user's choice here.
    if (!writeDeletion({}, {}, DeletionError::Item::notes, m_facts.size(), true))
        return false;
    m_setAside.reset();
    setLoadFailed(false);
    Log::app().info(u"Memory: cleared at user request");
    return true;
}

void MemoryStore::clearInMemory()
{
    m_setAside.reset();
    setFacts({});
    setReceipts({});
    setLoadFailed(false);
    setSaveFailure(std::nullopt);
    setDeletionFailure(std::nullopt);
}

void MemoryStore::closeForLock()
{
    // What the account names as not saved is what is set aside (reportUnsaved's own test).
    const bool unwritten = m_loadFailed ? m_changedWhileUnreadable : m_saveFailure.has_value();
    if (unwritten && m_directory && !m_setAside)
        m_setAside = m_facts;
    setFacts({});
    setReceipts({});
    reportUnsaved();
}

void MemoryStore::reopenAfterUnlock()
{
    if (std::optional<QList<Fact>> setAside = std::exchange(m_setAside, std::nullopt)) {
        // As they were before the lock, read failure included; written now if they can be.
        setFacts(*setAside);
        save();
        reportUnsaved();
        return;
    }
    setLoadFailed(false);
    setFacts({});
    mergePartitionFiles();
    load();
}

void MemoryStore::mergePartitionFiles()
{
    if (!m_directory)
        return;
    QStringList partitions;
    for (const QString& name : partitionFileNames()) {
        if (QFileInfo::exists(filePath(name)))
            partitions.append(name);
    }
    if (partitions.isEmpty())
        return;

    QStringList collected;
    for (const QString& name : QStringList{fileName()} + partitions) {
        QString text;
        QString readError;
        switch (readNotesFile(filePath(name), text, readError)) {
        case FileRead::missing:
            continue;
        case FileRead::unreadable:
            // Skipping it would lose its notes: the notes file would be replaced without them, or
            // the partition file deleted unread.
            Log::app().info(u"Memory: %1 could not be read; the merge waits", Log::pub(name));
            return;
        case FileRead::unopened:
            Log::app().info(u"Memory: %1 could not be opened; the merge waits", Log::pub(name));
            return;
        case FileRead::notText:
            return;
        case FileRead::read:
            collected += parseNotes(text);
            break;
        }
    }

    const QString content = renderFile(uniqueNotes(collected));
    if (writeSealed(content, filePath(fileName()), u"Memory: could not write the merged file: %1"))
        return;
    for (const QString& name : std::as_const(partitions))
        QFile::remove(filePath(name));
    Log::app().info(u"Memory: folded %1 partition file(s) into one", partitions.size());
}

// ---------------------------------------------------------------------------------------------
// Changes

int MemoryStore::indexOfKey(const QString& key) const
{
    for (qsizetype i = 0; i < m_facts.size(); ++i) {
        if (normalize(m_facts[i].text) == key)
            return int(i);
    }
    return -1;
}

std::optional<QString> MemoryStore::record(const QString& text)
{
    const QString saved = cleaned(text);
    if (saved.isEmpty())
        return std::nullopt;
    QList<Fact> facts = m_facts;
    if (const int index = indexOfKey(normalize(saved)); index >= 0) {
        facts[index].text = saved;
        setFacts(facts);
        save();
        return saved;
    }
    facts.append(Fact{noteID(saved), saved, m_clock->now()});
    if (facts.size() > maxFacts)
        facts.remove(0, facts.size() - maxFacts);
    setFacts(facts);
    save();
    Log::app().info(u"Memory: recorded a fact (%1 chars)", TextLimits::characterCount(saved));
    return saved;
}

std::optional<MemoryStore::Receipt> MemoryStore::remember(const QString& fact)
{
    std::optional<Fact> previous;
    if (const QString saved = cleaned(fact); !saved.isEmpty()) {
        if (const int index = indexOfKey(normalize(saved)); index >= 0)
            previous = m_facts[index];
    }
    const std::optional<QString> saved = record(fact);
    if (!saved)
        return std::nullopt;
    QUuid factID;
    if (previous)
        factID = previous->id;
    else if (!m_facts.isEmpty())
        factID = m_facts.last().id;
    else
        return std::nullopt;

    // The save's own answer: a note the file did not take is never receipted as remembered.
    const Receipt receipt{QUuid::createUuid(), factID, *saved,
                          previous ? std::optional<QString>(previous->text) : std::nullopt, m_saveFailure};
    QList<Receipt> receipts = m_receipts;
    receipts.append(receipt);
    if (receipts.size() > maxReceipts)
        receipts.remove(0, receipts.size() - maxReceipts);
    setReceipts(receipts);
    return receipt;
}

QStringList MemoryStore::forget(const QString& about)
{
    const QList<Fact> matches = matching(about);
    if (matches.isEmpty())
        return {};
    QSet<QUuid> ids;
    QStringList texts;
    for (const Fact& fact : matches) {
        ids.insert(fact.id);
        texts.append(fact.text);
    }
    QList<Fact> facts = m_facts;
    facts.removeIf([&](const Fact& fact) { return ids.contains(fact.id); });
    QList<Receipt> receipts = m_receipts;
    receipts.removeIf([&](const Receipt& receipt) { return ids.contains(receipt.factID); });
    if (!writeDeletion(facts, receipts, DeletionError::Item::note, matches.size()))
        return {};
    Log::app().info(u"Memory: forgot %1 fact(s)", matches.size());
    return texts;
}

bool MemoryStore::undo(const Receipt& receipt)
{
    QList<Fact> facts = m_facts;
    const auto found =
        std::find_if(facts.begin(), facts.end(), [&](const Fact& fact) { return fact.id == receipt.factID; });
    if (found == facts.end()) {
        dismiss(receipt);
        return false;
    }
    if (receipt.previousText) {
        dismiss(receipt);
        found->text = *receipt.previousText;
        setFacts(facts);
        save();
    } else {
        // A new note is deleted: written first; the receipt stays when it could not be.
        facts.erase(found);
        QList<Receipt> receipts = m_receipts;
        receipts.removeIf([&](const Receipt& kept) { return kept.id == receipt.id; });
        if (!writeDeletion(facts, receipts, DeletionError::Item::undoneNote, 1))
            return false;
    }
    Log::app().info(u"Memory: a save was undone");
    return true;
}

void MemoryStore::dismiss(const Receipt& receipt)
{
    QList<Receipt> receipts = m_receipts;
    receipts.removeIf([&](const Receipt& kept) { return kept.id == receipt.id; });
    setReceipts(receipts);
}

bool MemoryStore::deleteFact(const QUuid& id)
{
    QList<Fact> facts = m_facts;
    facts.removeIf([&](const Fact& fact) { return fact.id == id; });
    QList<Receipt> receipts = m_receipts;
    receipts.removeIf([&](const Receipt& receipt) { return receipt.factID == id; });
    if (facts.size() == m_facts.size()) {
        setReceipts(receipts);
        return true;
    }
    return writeDeletion(facts, receipts, DeletionError::Item::note, 1);
}

MemoryStore::EditOutcome MemoryStore::editFact(const QUuid& id, const QString& text)
{
    const auto note = std::find_if(m_facts.cbegin(), m_facts.cend(), [&](const Fact& fact) { return fact.id == id; });
    if (note == m_facts.cend())
        return EditOutcome::noSuchNote;
    const QString saved = cleaned(text);
    if (saved.isEmpty())
        return EditOutcome::emptyText;
    const int other = indexOfKey(normalize(saved));
    if (other >= 0 && m_facts[other].id != id)
        return EditOutcome::sameAsAnotherNote;
    QList<Fact> facts = m_facts;
    facts[note - m_facts.cbegin()].text = saved;
    QList<Receipt> receipts = m_receipts;
    receipts.removeIf([&](const Receipt& receipt) { return receipt.factID == id; });
    setFacts(facts);
    setReceipts(receipts);
    save();
    Log::app().info(u"Memory: edited a fact (%1 chars)", TextLimits::characterCount(saved));
    return EditOutcome::edited;
}

// ---------------------------------------------------------------------------------------------
// Reading

QList<MemoryStore::Fact> MemoryStore::matching(const QString& query) const
{
    const QString queryKey = normalize(query);
    if (queryKey.isEmpty())
        return {};
    QStringList words;
    for (const QString& word : queryKey.split(u' ', Qt::SkipEmptyParts)) {
        if (TextLimits::characterCount(word) >= minimumWordLength)
            words.append(word);
    }
    QList<Fact> found;
    for (const Fact& fact : m_facts) {
        const QString key = normalize(fact.text);
        const bool wholeQuery = key.contains(queryKey);
        const bool everyWord = !words.isEmpty() && std::all_of(words.cbegin(), words.cend(), [&](const QString& word) {
            return key.contains(word);
        });
        if (wholeQuery || everyWord)
            found.append(fact);
    }
    return found;
}

QString MemoryStore::promptBlock() const
{
    if (!m_isEnabled || m_facts.isEmpty())
        return QString();
    qsizetype budget = promptBudget;
    QStringList taken;
    for (auto fact = m_facts.crbegin(); fact != m_facts.crend(); ++fact) {
        const QString line = u"- "_s + fact->text;
        const qsizetype length = TextLimits::characterCount(line);
        if (budget - length < 1)
            break;
        taken.prepend(line);
        budget -= length + 1;
    }
    if (taken.isEmpty())
        return QString();
    return u"What you remember about this person from earlier conversations:\n"_s + taken.join(u'\n')
        + u"\n\nUse these naturally when they're relevant. Don't recite them back or mention that you have notes "
          u"unless asked."_s;
}
