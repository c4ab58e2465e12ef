#include "store/SealedDataProbe.h"

#include "app/ChatSchema.h"
#include "store/ChatStoreLocation.h"
#include "store/LocalDataVault.h"
#include "store/SqliteRecordStore.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/sqlite/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <string>

using namespace Qt::StringLiterals;

namespace SealedDataProbe {

namespace {

// The sealed files in the application's own folder: the notes and the instructions.
const QStringList& sealedFileNames()
{
    static const QStringList names{u"memory.md"_s, u"memory-open.md"_s, u"memory-work.md"_s, u"memory-personal.md"_s,
                                   u"instructions.txt"_s};
    return names;
}

Finding worse(Finding a, Finding b)
{
    if (a == Finding::some || b == Finding::some)
        return Finding::some;
    if (a == Finding::unknown || b == Finding::unknown)
        return Finding::unknown;
    return Finding::none;
}

QStringList columnsOf(SqliteDatabase& db, const char* table)
{
    SqliteStatement statement = db.prepare("SELECT name FROM pragma_table_info(?1)");
    statement.bind(1, QString::fromLatin1(table));
    QStringList names;
    while (statement.step())
        names.append(statement.text(0));
    return names;
}

// Whether one of the table's sealed columns (under its current or its former name) holds sealed
// text. Table and column names come from the program's own schema description, never from the file.
bool tableHoldsSealedText(SqliteDatabase& db, const char* table, std::span<const ChatSchema::FieldInfo> fields)
{
    const QStringList columns = columnsOf(db, table);
    const QString prefix = QString::fromUtf16(LocalDataVault::stringPrefix);
    for (const ChatSchema::FieldInfo& field : fields) {
        if (!field.formerName)
            continue;
        const char* column = columns.contains(QString::fromLatin1(field.name))         ? field.name
                             : columns.contains(QString::fromLatin1(field.formerName)) ? field.formerName
                                                                                       : nullptr;
        if (!column)
            continue;
        const std::string sql = std::string("SELECT 1 FROM ") + table + " WHERE substr(" + column + ", 1, " +
                                std::to_string(prefix.size()) + ") = ?1 LIMIT 1";
        SqliteStatement statement = db.prepare(sql.c_str());
        statement.bind(1, prefix);
        if (statement.step())
            return true;
    }
    return false;
}

Finding findInFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return Finding::none;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Finding::unknown;
    const QByteArray start = file.read(4);
    if (file.error() != QFileDevice::NoError)
        return Finding::unknown;
    return start == QByteArrayView(LocalDataVault::fileMagic) ? Finding::some : Finding::none;
}

}  // namespace

Finding findInStore(const QString& storeFile)
{
    if (!QFileInfo::exists(storeFile))
        return Finding::none;
    // A store closed cleanly is all in its file and is read as it is, creating no companion file; one
    // with a write-ahead log or a journal beside it (left by a crash, or in use) is read through them.
    const bool settled = !QFileInfo::exists(storeFile + u"-wal"_s) && !QFileInfo::exists(storeFile + u"-journal"_s);
    try {
        SqliteDatabase db = SqliteDatabase::open(
            storeFile, settled ? SqliteDatabase::Mode::immutable : SqliteDatabase::Mode::readOnly);
        if (!SqliteRecordStore::holdsChatRecords(db))
            return Finding::none;
        const bool sealed = tableHoldsSealedText(db, "conversation", ChatSchema::conversationFields()) ||
                            tableHoldsSealedText(db, "chatMessage", ChatSchema::chatMessageFields()) ||
                            tableHoldsSealedText(db, "importedDocument", ChatSchema::importedDocumentFields());
        return sealed ? Finding::some : Finding::none;
    } catch (const SqliteError& error) {
        Log::app().error(u"The conversation store could not be searched for sealed rows: %1",
                         QString::fromUtf8(error.what()));
        return Finding::unknown;
    }
}

Finding find(const QString& applicationSupport)
{
    Finding found = findInStore(ChatStoreLocation::storeURL(applicationSupport));
    // The shared default store may be another application's; only sealed rows of ours count.
    if (findInStore(ChatStoreLocation::defaultStoreURL(applicationSupport)) == Finding::some)
        found = Finding::some;
    const QDir bundle(QDir(applicationSupport).filePath(QString::fromUtf16(Constants::bundleIdentifier)));
    for (const QString& name : sealedFileNames())
        found = worse(found, findInFile(bundle.filePath(name)));
    return found;
}

}  // namespace SealedDataProbe
