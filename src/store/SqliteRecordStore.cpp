/*
 * Moves chat records between their Stored structs and three SQLite tables. The constructor runs
 * migrate() first, so the loads and apply() can count on the current column names. Loads return
 * rows in rowid order, which is the order of first writing, and apply() puts a batch of deletions
 * and upserts into one transaction. Ids, times and the domain list go through paired converters,
 * one for writing and one for reading, so a change to one side needs the same change to the other.
 */
#include "store/SqliteRecordStore.h"

#include "app/ChatSchema.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <sqlite3.h>

#include <string>

namespace {

// Times are stored as milliseconds since 1970 in UTC.
std::int64_t toStored(const QDateTime& time) { return time.toMSecsSinceEpoch(); }
QDateTime timeAt(const SqliteStatement& s, int column)
{
    // The stored number names an instant, not a zone; without Qt::UTC the result would be
    // expressed in local time.
    return QDateTime::fromMSecsSinceEpoch(s.int64(column), Qt::UTC);
}

// Ids are compared as text in the WHERE and ON CONFLICT clauses, so they must be written in one
// form: 36 characters without braces. An id stored with braces would not be found, and saving it
// again would add a second row.
QString toStored(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }
// Text that is not a UUID gives a null QUuid here, not an error.
QUuid uuidAt(const SqliteStatement& s, int column) { return QUuid::fromString(s.text(column)); }
std::optional<QUuid> optionalUuidAt(const SqliteStatement& s, int column)
{
    // Keeps "no id" (nullopt) apart from an id that could not be parsed (a null QUuid).
    if (s.isNull(column))
        return std::nullopt;
    return uuidAt(s, column);
}

std::optional<QString> optionalUuidText(const std::optional<QUuid>& id)
{
    return id ? std::optional<QString>(toStored(*id)) : std::nullopt;
}

// The list of source domains is a JSON array of strings.
std::optional<QString> toStored(const std::optional<QStringList>& list)
{
    if (!list)
        return std::nullopt;
    // An empty list is written as [] and an absent one stays nullopt, so the two remain distinct
    // when stringListAt() reads them back.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*list)).toJson(QJsonDocument::Compact));
}
std::optional<QStringList> stringListAt(const SqliteStatement& s, int column)
{
    if (s.isNull(column))
        return std::nullopt;
    // Text that does not parse leaves an empty document, and so an empty list instead of nullopt.
    // An array element that is not a string becomes an empty string.
    const QJsonDocument json = QJsonDocument::fromJson(s.text(column).toUtf8());
    QStringList list;
    for (const QJsonValue& value : json.array())
        list.append(value.toString());
    return list;
}

// There is no IF NOT EXISTS, so migrate() runs this only when the conversation table is absent.
// The text primary keys leave SQLite's implicit rowid in place, which the loads sort by; WITHOUT
// ROWID would break them. A message's conversation may be NULL, and SQLite carries out ON DELETE
// CASCADE only on a connection with foreign key enforcement turned on.
const char* const kSchemaV1 = R"sql(
CREATE TABLE conversation (
    id TEXT PRIMARY KEY NOT NULL,
    sealedTitle TEXT NOT NULL,
    createdAt INTEGER NOT NULL,
    updatedAt INTEGER NOT NULL,
    sealedRollingSummary TEXT,
    personaPreset TEXT,
    spaceRaw TEXT
);
CREATE INDEX conversation_updatedAt ON conversation (updatedAt);
CREATE TABLE chatMessage (
    id TEXT PRIMARY KEY NOT NULL,
    roleRaw TEXT NOT NULL,
    sealedContent TEXT NOT NULL,
    createdAt INTEGER NOT NULL,
    statusRaw TEXT NOT NULL,
    sealedErrorMessage TEXT,
    attachmentID TEXT,
    sealedAttachmentName TEXT,
    sealedToolSummary TEXT,
    sourceDomains TEXT,
    hitTokenLimit INTEGER,
    placeRaw TEXT,
    conversation TEXT REFERENCES conversation (id) ON DELETE CASCADE
);
CREATE INDEX chatMessage_conversation ON chatMessage (conversation);
CREATE TABLE importedDocument (
    id TEXT PRIMARY KEY NOT NULL,
    sealedFilename TEXT NOT NULL,
    fileExtension TEXT NOT NULL,
    fileSizeBytes INTEGER NOT NULL,
    extractedCharacterCount INTEGER NOT NULL,
    wasTruncated INTEGER NOT NULL,
    importedAt INTEGER NOT NULL
);
)sql";

bool tableExists(SqliteDatabase& db, const char* table)
{
    SqliteStatement s = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.bind(1, QString::fromLatin1(table));
    return s.step();
}

QStringList columnsOf(SqliteDatabase& db, const char* table)
{
    SqliteStatement s = db.prepare("SELECT name FROM pragma_table_info(?1)");
    s.bind(1, QString::fromLatin1(table));
    QStringList names;
    while (s.step())
        names.append(s.text(0));
    return names;
}

// Renames columns an older store kept under a sealed field's former name. Table and column names
// come from the program's own schema description, never from the file.
void renameFormerColumns(SqliteDatabase& db, const char* table, std::span<const ChatSchema::FieldInfo> fields)
{
    // A new database has no tables yet; ALTER TABLE would fail on it.
    if (!tableExists(db, table))
        return;
    const QStringList columns = columnsOf(db, table);
    for (const ChatSchema::FieldInfo& field : fields) {
        if (!field.formerName)
            continue;
        const QString former = QString::fromLatin1(field.formerName);
        const QString current = QString::fromLatin1(field.name);
        // Renames only when the old name is there and the new one is not. This makes a second run
        // harmless and avoids the error SQLite raises when a rename would produce a duplicate
        // column.
        if (columns.contains(former) && !columns.contains(current)) {
            // Identifiers cannot be bound as parameters, so the statement is put together as text.
            // For table t, former name a and current name b it reads ALTER TABLE t RENAME COLUMN a
            // TO b.
            const std::string sql = std::string("ALTER TABLE ") + table + " RENAME COLUMN " + field.formerName +
                                    " TO " + field.name;
            db.execute(sql.c_str());
        }
    }
}

// The message columns in the order selectMessages reads them; joined with the rest of each query at
// compile time.
#define LUMARET_MESSAGE_COLUMNS                                                                          \
    "id, roleRaw, sealedContent, createdAt, statusRaw, sealedErrorMessage, attachmentID, sealedAttachmentName, " \
    "sealedToolSummary, sourceDomains, hitTokenLimit, placeRaw"

}  // namespace

SqliteRecordStore::SqliteRecordStore(SqliteDatabase database) : m_db(std::move(database))
{
    // Works on the member, since the parameter has been moved from. If this throws, the
    // constructor fails and no store object exists with an outdated schema.
    migrate(m_db);
}

QString SqliteRecordStore::storageFolder() const
{
    // An empty name (or none) for a database in memory.
    const char* file = m_db.handle() ? sqlite3_db_filename(m_db.handle(), "main") : nullptr;
    if (!file || !*file)
        return QString();
    return QFileInfo(QString::fromUtf8(file)).absolutePath();
}

// The conversation table alone decides, the same test migrate() uses to choose between creating
// the tables and keeping those present.
bool SqliteRecordStore::holdsChatRecords(SqliteDatabase& db)
{
    return tableExists(db, "conversation");
}

void SqliteRecordStore::migrate(SqliteDatabase& db)
{
    // SQLite reports 0 for a database whose version was never set, so a new file and an
    // unversioned older store both go on to the upgrade below. With schemaVersion 1, a stored 1
    // returns at once and a stored 2 throws before anything is changed.
    const int version = db.userVersion();
    if (version > schemaVersion)
        throw SqliteError(0, "the store was written by a newer version of the application");
    if (version == schemaVersion)
        return;
    // Table changes and user_version both obey SQLite transactions, so the renames, the new tables
    // and the version number take effect together at commit().
    SqliteTransaction transaction(db);
    renameFormerColumns(db, "conversation", ChatSchema::conversationFields());
    renameFormerColumns(db, "chatMessage", ChatSchema::chatMessageFields());
    renameFormerColumns(db, "importedDocument", ChatSchema::importedDocumentFields());
    if (!tableExists(db, "conversation"))
        db.execute(kSchemaV1);
    // Set for an upgraded store as well as a new one, so the next open takes the early return.
    db.setUserVersion(schemaVersion);
    transaction.commit();
}

QList<Conversation::Stored> SqliteRecordStore::loadConversations()
{
    SqliteStatement s = m_db.prepare(
        "SELECT id, sealedTitle, createdAt, updatedAt, sealedRollingSummary, personaPreset, spaceRaw "
        "FROM conversation ORDER BY rowid");
    QList<Conversation::Stored> rows;
    while (s.step()) {
        // Values are matched by position: the SELECT list, the column indexes and the member order
        // of Conversation::Stored must change together.
        rows.append({uuidAt(s, 0), s.text(1), timeAt(s, 2), timeAt(s, 3), s.optionalText(4), s.optionalText(5),
                     s.optionalText(6)});
    }
    return rows;
}

// The caller prepares and binds the statement, which must select LUMARET_MESSAGE_COLUMNS first,
// because indexes 0 to 11 below follow that order. A column added in the middle of the macro
// shifts the indexes after it.
QList<ChatMessage::Stored> SqliteRecordStore::selectMessages(SqliteStatement& s)
{
    QList<ChatMessage::Stored> rows;
    while (s.step()) {
        ChatMessage::Stored m;
        m.id = uuidAt(s, 0);
        m.roleRaw = s.text(1);
        m.sealedContent = s.text(2);
        m.createdAt = timeAt(s, 3);
        m.statusRaw = s.text(4);
        m.sealedErrorMessage = s.optionalText(5);
        m.attachmentID = optionalUuidAt(s, 6);
        m.sealedAttachmentName = s.optionalText(7);
        m.sealedToolSummary = s.optionalText(8);
        m.sourceDomains = stringListAt(s, 9);
        // NULL leaves the field as the struct initializes it, so "not recorded" is not turned into
        // false.
        if (!s.isNull(10))
            m.hitTokenLimit = s.int64(10) != 0;
        m.placeRaw = s.optionalText(11);
        rows.append(std::move(m));
    }
    return rows;
}

QList<ChatMessage::Stored> SqliteRecordStore::loadMessages(const QUuid& conversationId)
{
    SqliteStatement s = m_db.prepare(
        "SELECT " LUMARET_MESSAGE_COLUMNS " FROM chatMessage WHERE conversation = ?1 ORDER BY rowid");
    s.bind(1, toStored(conversationId));
    return selectMessages(s);
}

QList<ChatMessage::Stored> SqliteRecordStore::loadMessagesWithoutConversation()
{
    // Needs its own query: in SQL, conversation = NULL matches no row, so loadMessages() cannot
    // find these.
    SqliteStatement s = m_db.prepare(
        "SELECT " LUMARET_MESSAGE_COLUMNS " FROM chatMessage WHERE conversation IS NULL ORDER BY rowid");
    return selectMessages(s);
}

QList<ImportedDocument::Stored> SqliteRecordStore::loadDocuments()
{
    SqliteStatement s = m_db.prepare(
        "SELECT id, sealedFilename, fileExtension, fileSizeBytes, extractedCharacterCount, wasTruncated, importedAt "
        "FROM importedDocument ORDER BY rowid");
    QList<ImportedDocument::Stored> rows;
    while (s.step())
        rows.append({uuidAt(s, 0), s.text(1), s.text(2), s.int64(3), s.int64(4), s.int64(5) != 0, timeAt(s, 6)});
    return rows;
}

void SqliteRecordStore::apply(const Changes& changes)
{
    // Conversations are written before messages because a message row refers to its conversation
    // by id, and an enforced foreign key would reject a message whose conversation is not there
    // yet. A throw on the way skips commit().
    SqliteTransaction transaction(m_db);

    // Deletions first, so a record removed and then inserted again under the same id before the
    // save ends up stored.
    SqliteStatement deleteMessage = m_db.prepare("DELETE FROM chatMessage WHERE id = ?1");
    // An id without a row deletes nothing and is no error.
    for (const QUuid& id : changes.deletedMessages)
        deleteMessage.bind(1, toStored(id)).run();
    SqliteStatement deleteConversation = m_db.prepare("DELETE FROM conversation WHERE id = ?1");
    // Where foreign keys are enforced, this also deletes the conversation's messages. A
    // conversation put back in the same batch then keeps only those messages that changes.messages
    // lists.
    for (const QUuid& id : changes.deletedConversations)
        deleteConversation.bind(1, toStored(id)).run();
    SqliteStatement deleteDocument = m_db.prepare("DELETE FROM importedDocument WHERE id = ?1");
    for (const QUuid& id : changes.deletedDocuments)
        deleteDocument.bind(1, toStored(id)).run();

    // Upserts keep a row's rowid, so the store's order stays the order rows were first written.
    SqliteStatement conversation = m_db.prepare(
        "INSERT INTO conversation (id, sealedTitle, createdAt, updatedAt, sealedRollingSummary, personaPreset, "
        "spaceRaw) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET sealedTitle = ?2, "
        "createdAt = ?3, updatedAt = ?4, sealedRollingSummary = ?5, personaPreset = ?6, spaceRaw = ?7");
    // The numbered parameters occur in both the INSERT and the UPDATE part, so one bind serves
    // both. INSERT OR REPLACE would not do here: it deletes the old row first, which changes the
    // rowid and can set off the cascade.
    for (const Conversation::Stored& c : changes.conversations) {
        conversation.bind(1, toStored(c.id))
            .bind(2, c.sealedTitle)
            .bind(3, toStored(c.createdAt))
            .bind(4, toStored(c.updatedAt))
            .bind(5, c.sealedRollingSummary)
            .bind(6, c.personaPreset)
            .bind(7, c.spaceRaw)
            .run();
    }

    SqliteStatement message = m_db.prepare(
        "INSERT INTO chatMessage (id, roleRaw, sealedContent, createdAt, statusRaw, sealedErrorMessage, "
        "attachmentID, sealedAttachmentName, sealedToolSummary, sourceDomains, hitTokenLimit, placeRaw, "
        "conversation) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT (id) DO UPDATE "
        "SET roleRaw = ?2, sealedContent = ?3, createdAt = ?4, statusRaw = ?5, sealedErrorMessage = ?6, "
        "attachmentID = ?7, sealedAttachmentName = ?8, sealedToolSummary = ?9, sourceDomains = ?10, "
        "hitTokenLimit = ?11, placeRaw = ?12, conversation = ?13");
    // The conversation id travels beside the message because the columns selectMessages() reads do
    // not include it. The update sets it too, so saving a message again can move it to another
    // conversation or detach it.
    for (const MessageRow& row : changes.messages) {
        const ChatMessage::Stored& m = row.message;
        message.bind(1, toStored(m.id))
            .bind(2, m.roleRaw)
            .bind(3, m.sealedContent)
            .bind(4, toStored(m.createdAt))
            .bind(5, m.statusRaw)
            .bind(6, m.sealedErrorMessage)
            .bind(7, optionalUuidText(m.attachmentID))
            .bind(8, m.sealedAttachmentName)
            .bind(9, m.sealedToolSummary)
            .bind(10, toStored(m.sourceDomains))
            .bind(11, m.hitTokenLimit)
            .bind(12, m.placeRaw)
            .bind(13, optionalUuidText(row.conversationId))
            .run();
    }

    SqliteStatement document = m_db.prepare(
        "INSERT INTO importedDocument (id, sealedFilename, fileExtension, fileSizeBytes, extractedCharacterCount, "
        "wasTruncated, importedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET "
        "sealedFilename = ?2, fileExtension = ?3, fileSizeBytes = ?4, extractedCharacterCount = ?5, "
        "wasTruncated = ?6, importedAt = ?7");
    for (const ImportedDocument::Stored& d : changes.documents) {
        // The id finds the row and is not among the updated columns; the remaining six are
        // overwritten on conflict.
        document.bind(1, toStored(d.id))
            .bind(2, d.sealedFilename)
            .bind(3, d.fileExtension)
            .bind(4, std::int64_t(d.fileSizeBytes))
            .bind(5, std::int64_t(d.extractedCharacterCount))
            .bind(6, d.wasTruncated)
            .bind(7, toStored(d.importedAt))
            .run();
    }

    transaction.commit();
}
