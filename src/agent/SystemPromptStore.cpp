/*
 * Keeps one text in memory in step with one sealed file and tracks whether the file still lags
 * behind. Loading reads, unseals and decodes the bytes in that order and stops at the first
 * failure with the load-failed flag set, which blocks writing until it is reset. Saving goes
 * through write(), and its outcome, together with the flags, decides what the account is told is
 * unsaved. Locking empties the text, after setting a copy aside when the file lacks it; unlocking
 * has to follow, to bring that copy back or read the file again.
 */
#include "agent/SystemPromptStore.h"

#include "agent/MemoryStore.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "app/UnsavedAccount.h"
#include "store/FileWriteError.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString keyAccount() { return QString::fromUtf16(LocalDataVault::keyAccount); }

constexpr QStringView writeFailure = u"Instructions: could not write file: %1";

}  // namespace

QString SystemPromptStore::fileName() { return u"instructions.txt"_s; }

SystemPromptStore::SystemPromptStore(SettingsStore& settings, const std::optional<QString>& directory,
                                     UnsavedAccount* unsaved, QObject* parent)
    : QObject(parent), m_settings(&settings), m_unsaved(unsaved)
{
    // An empty path counts as none given. If the default folder has no value either, m_fileURL
    // stays empty, and load(), save() and the migration return early.
    const std::optional<QString> folder =
        directory && !directory->isEmpty() ? directory : MemoryStore::defaultDirectory();
    if (folder) {
        OwnerOnlyFolder::make(*folder);  // a failure shows when the file is written
        m_fileURL = QDir(*folder).filePath(fileName());
    }
    // The order matters: the migration looks at the loaded text and at m_loadFailed to decide
    // whether older settings may be moved.
    load();
    migrateFromDefaults();
}

SystemPromptStore::~SystemPromptStore()
{
    // The reported entry can carry a retry action that captures this store, so it is taken back
    // before the store is gone.
    if (m_unsaved)
        m_unsaved->clear(u"instructions"_s);
}

void SystemPromptStore::setPrompt(const QString& prompt)
{
    if (m_prompt == prompt)
        return;
    m_prompt = prompt;
    Q_EMIT promptChanged(prompt);
}

void SystemPromptStore::setLoadFailed(bool failed)
{
    // Returning early keeps m_changedWhileUnreadable when a second read fails too, so an edit made
    // since the first failure is still reported.
    if (m_loadFailed == failed)
        return;
    m_loadFailed = failed;
    // Read again or replaced: what was changed meanwhile is not the instructions now.
    m_changedWhileUnreadable = false;
    reportUnsaved();
    Q_EMIT loadFailedChanged(failed);
}

QString SystemPromptStore::effectivePrompt() const
{
    const QString trimmed = m_prompt.trimmed();
    return trimmed.isEmpty() ? Constants::defaultSystemPrompt() : trimmed;
}

bool SystemPromptStore::hasCustomPrompt() const { return !m_prompt.trimmed().isEmpty(); }

void SystemPromptStore::load()
{
    if (!m_fileURL)
        return;
    QFile file(*m_fileURL);
    if (!file.exists())
        return;
    QByteArray bytes;
    QString readError;
    if (!file.open(QIODevice::ReadOnly)) {
        readError = file.errorString();
    } else if (file.size() > MemoryStore::maxFileBytes) {
        // Never read a stray huge file into memory.
        readError = u"The file is larger than %1 bytes."_s.arg(MemoryStore::maxFileBytes);
    } else {
        bytes = file.readAll();
        // readAll() has no failure value of its own, so error() tells a broken read from a whole
        // one. The size is tested again because the file can grow after size() was asked.
        if (file.error() != QFileDevice::NoError)
            readError = file.errorString();
        else if (bytes.size() > MemoryStore::maxFileBytes)
            readError = u"The file is larger than %1 bytes."_s.arg(MemoryStore::maxFileBytes);
    }
    if (!readError.isEmpty()) {
        // Not the same as a missing file: treating it as empty would let the next save replace it.
        setLoadFailed(true);
        Log::app().error(u"Instructions: the file exists but could not be read: %1", readError);
        return;
    }
    // An empty array is a valid file without text; just a missing value counts as a failure.
    const std::optional<QByteArray> plain = openSealedFileIfSealed(bytes, LocalDataVault::keychain(), keyAccount());
    if (!plain) {
        setLoadFailed(true);
        Log::app().error(u"Instructions: the file is sealed with a key this computer no longer has");
        return;
    }
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of a remainder kept for
    // a next call, so damaged text is refused rather than loaded with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        setLoadFailed(true);
        return;
    }
    setPrompt(text);
}

void SystemPromptStore::save()
{
    // Set aside for the lock, the instructions are not in memory: the file is written once they are
    // back.
    if (!m_fileURL || m_setAside)
        return;
    if (m_loadFailed) {
        // Never written over the file that could not be read: the change lives in memory only.
        m_changedWhileUnreadable = true;
    } else {
        // write() leaves marking a failed change to its caller, so that a failed migration, which
        // calls write() directly, is not reported as a lost edit.
        m_changeUnwritten = !write();
    }
    reportUnsaved();
}

void SystemPromptStore::reportUnsaved()
{
    if (!m_unsaved)
        return;
    const QString piece = u"instructions"_s;
    if (!holdsUnwritten()) {
        m_unsaved->clear(piece);
        return;
    }
    // Tested before the lock, and given no retry action, because save() does not write while
    // m_loadFailed is set.
    if (m_loadFailed) {
        m_unsaved->report(piece, {u"Changes to your instructions could not be saved because Lumaret couldn't read its "
                                  u"instructions file and won't write over it; quitting loses them."_s,
                                  {}});
        return;
    }
    // From here on m_loadFailed is false, so holdsUnwritten() was true through its second half and
    // m_saveFailure has a value to dereference.
    if (m_setAside) {
        // Nothing can be written while locked; the unlock saves them.
        m_unsaved->report(piece, {u"Changes to your instructions could not be saved (%1). Lumaret keeps them while it "
                                  u"is locked: make room on the disk and unlock it to save them, or quit and lose "
                                  u"them."_s.arg(*m_saveFailure),
                                  {}});
        return;
    }
    m_unsaved->report(piece, {u"Changes to your instructions could not be saved (%1). Make room on the disk, then "
                              u"change the instructions to save them, or quit and lose them."_s.arg(*m_saveFailure),
                              [this] { save(); }});
}

bool SystemPromptStore::write()
{
    if (!m_fileURL || m_loadFailed)
        return false;
    // The instructions are the user's own words: they are written sealed or not at all.
    const auto failed = [this](const QString& reason) {
        Log::app().error(writeFailure, reason);
        setSaveFailure(reason);
        return false;
    };
    if (LocalDataVault::isDataLocked())
        return failed(QString::fromUtf8(LocalDataVault::Locked().what()));
    try {
        // Sealing comes first: if it throws, the file has not been touched.
        const QByteArray sealed = LocalDataVault::sealFile(m_prompt.toUtf8(), LocalDataVault::keychain(), keyAccount());
        writeProtectedFile(sealed, *m_fileURL);
    } catch (const FileWriteError& error) {
        return failed(error.description());
    } catch (const std::exception& error) {
        return failed(QString::fromUtf8(error.what()));
    }
    // Written whole: the instructions in memory are on disk now.
    m_changeUnwritten = false;
    setSaveFailure(std::nullopt);
    // Called here as well as in save(), because the migration reaches write() without going
    // through save().
    reportUnsaved();
    return true;
}

void SystemPromptStore::setSaveFailure(const std::optional<QString>& failure)
{
    if (m_saveFailure == failure)
        return;
    m_saveFailure = failure;
    Q_EMIT saveFailureChanged();
}

bool SystemPromptStore::holdsUnwritten() const
{
    return m_loadFailed ? m_changedWhileUnreadable : m_changeUnwritten && m_saveFailure.has_value();
}

void SystemPromptStore::closeForLock()
{
    // The copy has to be taken before the text is emptied. A second lock keeps the first copy,
    // since m_prompt is already empty by then.
    if (holdsUnwritten() && m_fileURL && !m_setAside)
        m_setAside = m_prompt;
    setPrompt(QString());
    reportUnsaved();
}

void SystemPromptStore::reopenAfterUnlock()
{
    // The exchange empties m_setAside before save() runs; save() returns early while it is set.
    if (std::optional<QString> setAside = std::exchange(m_setAside, std::nullopt)) {
        // As they were before the lock, read failure included; written now if they can be.
        setPrompt(*setAside);
        save();
        return;
    }
    // Reset first, because load() sets the flag on failure but does not clear it on success, and
    // the migration stops while it is set.
    setLoadFailed(false);
    setPrompt(QString());
    load();
    migrateFromDefaults();
}

void SystemPromptStore::clear()
{
    // Without this, a later unlock would bring the cleared text back.
    m_setAside.reset();
    setPrompt(QString());
    setLoadFailed(false);
    if (m_fileURL)
        QFile::remove(*m_fileURL);
    // No instructions and no file: nothing is left to write.
    m_changeUnwritten = false;
    reportUnsaved();
}

std::optional<QString> SystemPromptStore::composeMigratedPrompt(const QString& legacyPrompt,
                                                                const QString& personality)
{
    const QString prompt = legacyPrompt.trimmed();
    const QString character = personality.trimmed();
    if (prompt.isEmpty() && character.isEmpty())
        return std::nullopt;
    // A personality alone is put after the built-in prompt, because the composed text replaces
    // that prompt instead of adding to it.
    QString composed = prompt.isEmpty() ? Constants::defaultSystemPrompt() : prompt;
    if (!character.isEmpty())
        composed += u"\n\nYour personality: "_s + character;
    return composed;
}

void SystemPromptStore::migrateFromDefaults()
{
    if (m_loadFailed || !m_fileURL)
        return;
    const std::optional<SettingsStore::LegacyPrompt> legacy = m_settings->legacyPersonaPrompt();
    if (!legacy)
        return;
    // Instructions already in the file win: the older settings are then removed without being
    // moved, as they are when both are blank.
    if (!hasCustomPrompt()) {
        if (const std::optional<QString> composed = composeMigratedPrompt(legacy->customPrompt, legacy->personality)) {
            setPrompt(*composed);
            // The old settings go only once their text is safely in the file.
            if (!write()) {
                // Emptied again so that the next attempt finds no custom prompt and composes the
                // text anew.
                setPrompt(QString());
                return;
            }
            Log::app().info(u"Instructions: moved the custom prompt out of defaults into the sealed file");
        }
    }
    m_settings->repository().setString(std::nullopt, SettingsStore::customSystemPromptKey());
    m_settings->repository().setData(std::nullopt, SettingsStore::characterPersonasKey());
}
