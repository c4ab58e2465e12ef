#include "agent/MemoryStore.h"

#include "store/FileWriteError.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype maxNotes = 80;

QString keyAccount() { return QString::fromUtf16(LocalDataVault::keyAccount); }
}  // namespace

QString MemoryStore::fileName() { return u"memory.md"_s; }

QString MemoryStore::fileHeader()
{
    return u"# What Zaravel remembers\n\nThese are Zaravel's notes about you from your chats. Add, edit and delete "
           u"them in Settings; the app reads them fresh on every launch. The file itself is encrypted on this Mac, "
           u"so a text editor shows only ciphertext.\n\n"_s;
}

QString MemoryStore::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QString::fromUtf16(Constants::bundleIdentifier));
}

MemoryStore::MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, QObject* parent)
    : QObject(parent), m_settings(&settings), m_directory(directory.value_or(defaultDirectory()))
{
    QDir().mkpath(*m_directory);
    mergePartitionFiles();
    load();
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
    Q_EMIT loadFailedChanged(failed);
}

void MemoryStore::mergePartitionFiles() {}

QString MemoryStore::filePath() const { return QDir(*m_directory).filePath(fileName()); }

void MemoryStore::load()
{
    if (!m_directory)
        return;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    const std::optional<QByteArray> plain = openSealedFileIfSealed(bytes, LocalDataVault::keychain(), keyAccount());
    if (!plain) {
        setLoadFailed(true);
        Log::app().error(u"Memory: the notes file is sealed with a key this Mac no longer has");
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        setLoadFailed(true);
        return;
    }
    QStringList notes = parseNotes(text);
    if (notes.size() > maxNotes)
        notes = notes.mid(notes.size() - maxNotes);
    QList<Fact> facts;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& note : notes)
        facts.append(Fact{QUuid::createUuid(), note, now});
    setFacts(facts);
}

void MemoryStore::clear()
{
    setFacts({});
    setReceipts({});
    setLoadFailed(false);
    save();
    Log::app().info(u"Memory: cleared at user request");
}

QStringList MemoryStore::parseNotes(const QString& text)
{
    QStringList notes;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString piece = line.trimmed();
        if (!piece.startsWith(u"- "_s))
            continue;
        const QString note = piece.mid(2).trimmed();
        if (!note.isEmpty())
            notes.append(note);
    }
    return notes;
}

void MemoryStore::save()
{
    if (!m_directory || m_loadFailed)
        return;
    QString content = fileHeader();
    QStringList lines;
    for (const Fact& fact : std::as_const(m_facts))
        lines.append(u"- "_s + fact.text);
    content += lines.join(u'\n') + u'\n';
    // The notes are the user's words: when they cannot be sealed, nothing is written.
    try {
        const QByteArray sealed = LocalDataVault::sealFile(content.toUtf8(), LocalDataVault::keychain(), keyAccount());
        writeProtectedFile(sealed, filePath());
    } catch (const std::exception& error) {
        Log::app().error(u"Memory: could not write the notes file: %1", QString::fromUtf8(error.what()));
    }
}
