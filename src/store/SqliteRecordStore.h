#pragma once

#include "app/RecordStore.h"

#include "support/sqlite/Sqlite.h"

// The chat records in SQLite: one table per record class, one column per field, sealed text
// stored as it is. The schema is versioned with PRAGMA user_version and brought up to date when
// the database opens.
class SqliteRecordStore final : public RecordStore {
public:
    static constexpr int schemaVersion = 1;

    // Takes the open database and brings its schema up to date; throws SqliteError.
    explicit SqliteRecordStore(SqliteDatabase database);

    QList<Conversation::Stored> loadConversations() override;
    QList<ChatMessage::Stored> loadMessages(const QUuid& conversationId) override;
    QList<ChatMessage::Stored> loadMessagesWithoutConversation() override;
    QList<ImportedDocument::Stored> loadDocuments() override;
    void apply(const Changes& changes) override;
    // The database file's folder; empty in memory.
    QString storageFolder() const override;

    SqliteDatabase& database() { return m_db; }

    // Whether `db` already holds the chat records' tables (under any schema version), as a store of
    // this application does and another application's database does not. Reads only.
    static bool holdsChatRecords(SqliteDatabase& db);

    // Creates or upgrades the schema of `db`. Columns that older stores kept under a sealed
    // field's former name are renamed to the sealed name.
    static void migrate(SqliteDatabase& db);

private:
    QList<ChatMessage::Stored> selectMessages(SqliteStatement& statement);

    SqliteDatabase m_db;
};
