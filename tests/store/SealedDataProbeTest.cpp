/*
 * Runs SealedDataProbe::find over small data folders built on disk and compares its answer with
 * the finding each case expects. A case carries a name, a function that fills a fresh temporary
 * folder and the expected value, and the single test body runs once for each row of the table at
 * the end. The helpers write rows straight into a store through SQL, so a case decides for itself
 * which column holds sealed text. The body lists the store's folder after the filling and again
 * after the search, so a file that the search leaves there shows up as a difference.
 */
#include "store/ChatStoreLocation.h"
#include "store/LocalDataVault.h"
#include "store/SealedDataProbe.h"
#include "store/SqliteRecordStore.h"
#include "support/TemporaryFolder.h"
#include "support/sqlite/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using Finding = SealedDataProbe::Finding;

namespace SealedDataProbe {
// Found by gtest next to the enumeration, so a failure names the finding.
void PrintTo(Finding finding, std::ostream* os)
{
    *os << (finding == Finding::none ? "none" : finding == Finding::some ? "some" : "unknown");
}
}  // namespace SealedDataProbe

namespace {

// The prefix followed by four letters, with no encryption done here. find is given only a folder
// path and no key, so the text needs to look sealed, not to open.
const QString sealedText = QString::fromUtf16(LocalDataVault::stringPrefix) + u"AAAA"_s;

// A store file at `path` with the current schema.
SqliteDatabase makeStore(const QString& path)
{
    // SQLite can create a missing database file but not a missing folder, so the folder has to
    // exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqliteDatabase db = SqliteDatabase::open(path);
    // The tables come from the migration, so the inserts below must name the columns as the
    // current schema does.
    SqliteRecordStore::migrate(db);
    return db;
}

// The title goes into sealedTitle exactly as given. Nothing is sealed on the way, which lets a
// case store plain words in a sealed column.
void addConversation(SqliteDatabase& db, const QString& id, const QString& title)
{
    SqliteStatement insert =
        db.prepare("INSERT INTO conversation (id, sealedTitle, createdAt, updatedAt) VALUES (?1, ?2, 0, 0)");
    insert.bind(1, id).bind(2, title);
    insert.step();
}

// Content and tool summary are stored as given and separately, so a case can put sealed text into
// one of them and plain words into the other. The callers add the conversation's row first.
void addMessage(SqliteDatabase& db, const QString& conversation, const QString& content,
                const std::optional<QString>& toolSummary = std::nullopt)
{
    SqliteStatement insert = db.prepare(
        "INSERT INTO chatMessage (id, roleRaw, sealedContent, createdAt, statusRaw, sealedToolSummary, conversation) "
        "VALUES (?1, 'user', ?2, 0, 'delivered', ?3, ?4)");
    // A new random id for each call lets a case add rows without choosing ids that differ.
    insert.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces)).bind(2, content).bind(3, toolSummary).bind(4, conversation);
    insert.step();
}

void addDocument(SqliteDatabase& db, const QString& filename)
{
    SqliteStatement insert = db.prepare(
        "INSERT INTO importedDocument (id, sealedFilename, fileExtension, fileSizeBytes, extractedCharacterCount, "
        "wasTruncated, importedAt) VALUES (?1, ?2, 'pdf', 1, 1, 0, 0)");
    insert.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces)).bind(2, filename);
    insert.step();
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ProbeCase {
    const char* name;
    std::function<void(TestSupport::TemporaryFolder&)> fill;
    Finding expected;
};

// Without this overload gtest would print the raw bytes of the structure when a case fails.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

QString storeOf(const TestSupport::TemporaryFolder& data) { return ChatStoreLocation::storeURL(data.path()); }

class SealedDataProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(SealedDataProbeTest, FindsWhatOnlyTheKeyOpens)
{
    TestSupport::TemporaryFolder data;
    GetParam().fill(data);
    // Taken once fill has returned and its local database object is gone, so the list shows the
    // store at rest. Hidden files are asked for because QDir leaves them out by default.
    const auto before = QDir(QFileInfo(storeOf(data)).absolutePath()).entryList(QDir::Files | QDir::Hidden);

    EXPECT_EQ(SealedDataProbe::find(data.path()), GetParam().expected);
    // The search writes nothing beside the store.
    if (QFileInfo(storeOf(data)).isFile()) {
        // Reached only if a plain file stands at the store's path. Where nothing or a folder is
        // there, the finding alone is checked. QDir sorts both lists by name, so they can be
        // compared directly.
        const auto after = QDir(QFileInfo(storeOf(data)).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DataFolders, SealedDataProbeTest,
    ::testing::Values(
        ProbeCase{"nothing", [](auto&) {}, Finding::none},
        ProbeCase{"emptyStore", [](auto& data) { makeStore(storeOf(data)); }, Finding::none},
        // An older build's store with its words in the clear needs no key.
        ProbeCase{"plainRowsOnly",
                  [](auto& data) {
                      // Title, message, summary and file name are all plain here although their
                      // columns are named for sealed text, so the answer must come from the values
                      // and not from the presence of rows.
                      SqliteDatabase db = makeStore(storeOf(data));
                      addConversation(db, u"c1"_s, u"Trip plans"_s);
                      addMessage(db, u"c1"_s, u"plain words"_s, u"plain summary"_s);
                      addDocument(db, u"plan.pdf"_s);
                  },
                  Finding::none},
        ProbeCase{"sealedTitle",
                  [](auto& data) {
                      SqliteDatabase db = makeStore(storeOf(data));
                      addConversation(db, u"c1"_s, sealedText);
                  },
                  Finding::some},
        ProbeCase{"sealedToolSummaryOnly",
                  [](auto& data) {
                      // Title and content are plain, so a search that stopped at the first row or
                      // the first column would wrongly answer none.
                      SqliteDatabase db = makeStore(storeOf(data));
                      addConversation(db, u"c1"_s, u"plain"_s);
                      addMessage(db, u"c1"_s, u"plain words"_s, sealedText);
                  },
                  Finding::some},
        ProbeCase{"sealedDocumentNameOnly",
                  [](auto& data) {
                      SqliteDatabase db = makeStore(storeOf(data));
                      addDocument(db, sealedText);
                  },
                  Finding::some},
        // A store older than the sealed column names keeps its sealed title under the former name.
        ProbeCase{"sealedUnderTheFormerColumnName",
                  [](auto& data) {
                      // makeStore cannot serve here, because its migration would create the
                      // current columns. The table is written by hand with the old title column.
                      QDir().mkpath(QFileInfo(storeOf(data)).absolutePath());
                      SqliteDatabase db = SqliteDatabase::open(storeOf(data));
                      db.execute("CREATE TABLE conversation (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL)");
                      SqliteStatement insert = db.prepare("INSERT INTO conversation (id, title) VALUES ('c1', ?1)");
                      insert.bind(1, sealedText);
                      insert.step();
                  },
                  Finding::some},
        ProbeCase{"sealedRowsInTheSharedDefaultStore",
                  [](auto& data) {
                      SqliteDatabase db = makeStore(ChatStoreLocation::defaultStoreURL(data.path()));
                      addConversation(db, u"c1"_s, sealedText);
                  },
                  Finding::some},
        ProbeCase{"anotherApplicationsDefaultStore",
                  [](auto& data) { data.write(u"default.store"_s, "not a database at all, not ours"); }, Finding::none},
        ProbeCase{"sealedNotes",
                  [](auto& data) { data.write(u"app.zaravel.Lumaret/memory-work.md"_s, "ZRE1sealed"); }, Finding::some},
        ProbeCase{"sealedInstructions",
                  [](auto& data) { data.write(u"app.zaravel.Lumaret/instructions.txt"_s, "ZRE1sealed"); },
                  Finding::some},
        ProbeCase{"plainNotes",
                  [](auto& data) { data.write(u"app.zaravel.Lumaret/memory.md"_s, "# notes\n- likes tea\n"); },
                  Finding::none},
        ProbeCase{"aFolderWhereTheStoreBelongs", [](auto& data) { QDir().mkpath(storeOf(data)); }, Finding::unknown},
        ProbeCase{"aStoreThatIsNoDatabase",
                  [](auto& data) {
                      data.write(u"Zaravel/Zaravel.store"_s, QByteArray(4096, 'x'));
                  },
                  Finding::unknown},
        // Sealed rows count even when another file could not be read.
        ProbeCase{"sealedNotesBesideAnUnreadableStore",
                  [](auto& data) {
                      // The folder at the store's path gives unknown by itself, as a case above
                      // shows, and the sealed notes give some. Together they must give some.
                      QDir().mkpath(storeOf(data));
                      data.write(u"app.zaravel.Lumaret/memory.md"_s, "ZRE1sealed");
                  },
                  Finding::some}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
