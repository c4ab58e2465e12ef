/*
 * Exercises the conversation store through its controller: records go in through a context or
 * repository, are saved, and are then checked by a new controller on the same temporary folder or
 * by a plain SQLite connection. Blocks in braces end a controller's or connection's life, so the
 * code after them sees what reached the disk and not what was still in memory. The later tests
 * first damage, version-stamp or hand-build the store file and then look at how opening it
 * behaves. Records made with new are passed to a context, repository or conversation and are not
 * deleted here.
 */
#include "store/PersistenceController.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "store/ChatStoreFixture.h"
#include "store/ChatStoreLocation.h"
#include "store/ChatStoreRowCopy.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"

#include "support/Encoding.h"
#include "support/FakeTextSealer.h"
#include "support/TemporaryFolder.h"
#include "support/sqlite/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace Qt::StringLiterals;
using TestSupport::FakeTextSealer;
using TestSupport::TemporaryFolder;

// A fixed UTC time, so that stored and reread timestamps do not depend on the clock or time zone
// of the machine running the tests.
const QDateTime kStart = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC);

mode_t modeOf(const QString& path)
{
    // The struct starts zeroed, so a path that cannot be read gives 0, which matches neither of
    // the modes expected below.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
    // sticky. A regular file with mode 0100600 gives 0600, while a directory with setgid on top of
    // 0700 would give 02700 and fail the comparison.
    return info.st_mode & 07777;
}

TEST(PersistenceControllerTest, AnInMemoryStoreWritesNoFile)
{
    // The folder is handed over even though the store is in memory, so that a file written by
    // mistake would land where the last check looks.
    TemporaryFolder folder;
    FakeTextSealer sealer;
    PersistenceController controller(true, sealer, folder.path());
    EXPECT_TRUE(controller.isInMemory());
    EXPECT_TRUE(controller.storeFile().isEmpty());
    ConversationRepository repository(controller.mainContext());
    auto* c = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("Ghost"), kStart);
    controller.mainContext().insert(c);
    repository.save();
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// The first controller is still alive when the second one opens, so an in-memory database shared
// between them would still hold the saved conversation and show it here.
TEST(PersistenceControllerTest, TwoGhostStoresNeverShareRecords)
{
    FakeTextSealer sealer;
    PersistenceController first(true, sealer);
    first.mainContext().insert(new Conversation(sealer, QUuid::createUuid(), QStringLiteral("one"), kStart));
    first.mainContext().save();
    PersistenceController second(true, sealer);
    EXPECT_TRUE(second.mainContext().conversations().isEmpty());
}

TEST(PersistenceControllerTest, ReopeningKeepsEveryRecordAndFieldAndTheFilesArePrivate)
{
    TemporaryFolder folder;
    FakeTextSealer sealer;
    const QUuid conversationId = QUuid::createUuid();
    const QUuid attachment = QUuid::createUuid();
    // These snapshots are declared outside the block because the records they are taken from
    // belong to the first controller, while the comparison runs against the second one.
    ChatMessage::Stored full;
    Conversation::Stored conversationRow;
    {
        PersistenceController controller(false, sealer, folder.path());
        ConversationRepository repository(controller.mainContext());
        auto* conversation = new Conversation(sealer, conversationId, QStringLiteral("Trip"), kStart);
        conversation->setRollingSummary(QStringLiteral("earlier"));
        conversation->setSpaceRaw(QStringLiteral("space"));
        controller.mainContext().insert(conversation);
        // Both messages get the time kStart plus 1234 ms. The time alone therefore cannot order
        // them, and the reread order has to come from the order of appending: the answer first,
        // then "tie".
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QStringLiteral("Answer ✓"),
                                        kStart.addMSecs(1234), MessageStatus::failed, attachment,
                                        QStringLiteral("map.png"));
        message->setErrorMessage(QStringLiteral("timed out"));
        message->appendToolSummaryLine(QStringLiteral("Searched"));
        message->setSourceDomains(QStringList{QStringLiteral("a.org"), QStringLiteral("b.org")});
        // An explicit false, which must stay distinct from a value that was not set; the older
        // table layout in the last test lets this column be NULL.
        message->setHitTokenLimit(false);
        message->setPlaceRaw(QStringLiteral("your-network|h|m"));
        repository.appendMessage(message, conversation);
        auto* second = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, QStringLiteral("tie"),
                                       kStart.addMSecs(1234), MessageStatus::delivered);
        repository.appendMessage(second, conversation);
        controller.mainContext().insert(new ImportedDocument(sealer, attachment, QStringLiteral("map.png"),
                                                             QStringLiteral("image"), 4096, 0, false, kStart));
        repository.save();
        // Taken after the save, so the rows read back later are compared with the state the
        // records had once they were written.
        full = message->stored();
        conversationRow = conversation->stored();

        const QString storeFile = ChatStoreLocation::storeURL(folder.path());
        EXPECT_EQ(controller.storeFile(), storeFile);
        EXPECT_EQ(storeFile, folder.filePath(QStringLiteral("Zaravel/Zaravel.store")));
        // The folder is open to its owner alone, and the store file likewise lacks the execute bit
        // and any access for group and others.
        EXPECT_EQ(modeOf(QFileInfo(storeFile).absolutePath()), mode_t(0700));
        EXPECT_EQ(modeOf(storeFile), mode_t(0600));
    }

    PersistenceController reopened(false, sealer, folder.path());
    ConversationRepository repository(reopened.mainContext());
    Conversation* conversation = repository.conversation(conversationId);
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->stored(), conversationRow);
    EXPECT_EQ(conversation->title(), QStringLiteral("Trip"));
    const QList<ChatMessage*> messages = conversation->orderedMessages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->stored(), full) << "every field, sealed text included, reads back as written";
    EXPECT_EQ(messages[0]->content(), QStringLiteral("Answer ✓"));
    EXPECT_EQ(messages[1]->content(), QStringLiteral("tie")) << "equal times keep the order they were stored in";
    ASSERT_NE(reopened.mainContext().document(attachment), nullptr);
    EXPECT_EQ(reopened.mainContext().document(attachment)->filename(), QStringLiteral("map.png"));

    // Deleting the conversation in the store takes its messages, also ones never loaded.
    PersistenceController third(false, sealer, folder.path());
    // This third controller looks up the conversation but does not ask for its messages, so their
    // removal cannot rely on the test having loaded them first.
    third.mainContext().remove(third.mainContext().conversation(conversationId));
    third.mainContext().save();
    // Counting with plain SQL also finds message rows that no conversation leads to any more. Two
    // messages were stored, so a count of 0 means that both went with their conversation.
    SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(folder.path()));
    SqliteStatement count = db.prepare("SELECT count(*) FROM chatMessage");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64(0), 0);
}

// The stored sealed content of the message `id`, as another connection reads it.
QString storedContent(const QString& folder, const QUuid& id)
{
    SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(folder));
    SqliteStatement select = db.prepare("SELECT sealedContent FROM chatMessage WHERE id = ?1");
    // Ids are stored as text without braces. With braces the query would match no row and the
    // function would return an empty string.
    select.bind(1, id.toString(QUuid::WithoutBraces));
    return select.step() ? select.text(0) : QString();
}

// One flipped byte in a sealed reply, sealed by the vault: the reply reads back as damaged, and
// neither later saves of its conversation, a change of the reply itself, nor a copy of it into
// another store write anything over its stored bytes.
TEST(PersistenceControllerTest, ADamagedSealedReplyReadsAsDamagedAndKeepsItsStoredBytes)
{
    // The vault is reached through static functions, so its state outlasts a single test. The
    // reset comes before the sealer is fetched, and another at the end keeps this test's state
    // from the next one.
    TestSupport::resetLocalDataVault();
    const TextSealer& sealer = LocalDataVault::textSealer();
    TemporaryFolder folder;
    const QUuid conversationID = QUuid::createUuid();
    const QUuid replyID = QUuid::createUuid();
    {
        PersistenceController controller(false, sealer, folder.path());
        // The second argument supplies the repository's current time; a fixed value here and a
        // later one after reopening keep the run repeatable.
        ConversationRepository repository(controller.mainContext(), [] { return kStart; });
        auto* conversation = new Conversation(sealer, conversationID, Conversation::newConversationTitle(), kStart);
        controller.mainContext().insert(conversation);
        repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user,
                                                 QStringLiteral("Capital of Portugal?"), kStart, MessageStatus::delivered),
                                 conversation);
        repository.appendMessage(new ChatMessage(sealer, replyID, MessageRole::assistant, QStringLiteral("Lisbon."),
                                                 kStart.addSecs(1), MessageStatus::delivered),
                                 conversation);
    }
    const QString sealedReply = storedContent(folder.path(), replyID);
    // The first six characters are cut off before decoding, and stringPrefix is put in front again
    // after the change, so the two must agree in length for the result to keep its form.
    QByteArray box = *Base64::decode(QStringView(sealedReply).sliced(6));
    // Flips the lowest bit of the middle byte, so the length and the Base64 form stay valid and
    // only the sealed data is wrong. In a box of 34 bytes, the byte at index 17 changes.
    box[box.size() / 2] = char(box[box.size() / 2] ^ 0x01);
    const QString damaged = QString::fromUtf16(LocalDataVault::stringPrefix) + Base64::encodeToString(box);
    {
        // The row is changed while no controller has the store open, so no loaded record still
        // holds the intact text.
        SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(folder.path()));
        SqliteStatement update = db.prepare("UPDATE chatMessage SET sealedContent = ?1 WHERE id = ?2");
        update.bind(1, damaged).bind(2, replyID.toString(QUuid::WithoutBraces));
        update.step();
    }
    // An UPDATE that matches no row also finishes without an error, so this confirms that the
    // damaged text is really in place before the test goes on.
    ASSERT_EQ(storedContent(folder.path(), replyID), damaged);

    {
        PersistenceController reopened(false, sealer, folder.path());
        ConversationRepository repository(reopened.mainContext(), [] { return kStart.addSecs(60); });
        Conversation* conversation = repository.conversation(conversationID);
        ASSERT_NE(conversation, nullptr);
        const QList<ChatMessage*> messages = conversation->orderedMessages();
        ASSERT_EQ(messages.size(), 2);
        // The damage stays confined to one message: its neighbour still opens with its text and no
        // failure.
        EXPECT_EQ(messages[0]->openedContent(), (TextSealer::Opened{QStringLiteral("Capital of Portugal?"), std::nullopt}));
        ChatMessage* reply = messages[1];
        EXPECT_EQ(reply->openedContent(), (TextSealer::Opened{QString(), TextSealer::OpenFailure::damaged}));

        repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user,
                                                 QStringLiteral("And of Spain?"), kStart.addSecs(2),
                                                 MessageStatus::delivered),
                                 conversation);
        // Changing other fields gives the save a reason to write this row again, which is when the
        // sealed text could be replaced by a freshly sealed empty string.
        reply->setStatus(MessageStatus::cancelled);
        reply->setSourceDomains(QStringList{QStringLiteral("example.org")});
        repository.save();
        EXPECT_EQ(reply->sealedContent(), damaged);

        // The copy is returned as a bare pointer and is not inserted into a context, so the test
        // owns it and frees it through the unique_ptr.
        std::unique_ptr<ChatMessage> copy(ChatStoreLocation::copyMessage(*reply, sealer));
        EXPECT_EQ(copy->sealedContent(), damaged) << "a copy into another store keeps the bytes";
        EXPECT_EQ(copy->status(), MessageStatus::cancelled);
        EXPECT_EQ(copy->sourceDomains(), reply->sourceDomains());
    }
    // Read once more after the controller is gone, so that a write made while closing would be
    // noticed too.
    EXPECT_EQ(storedContent(folder.path(), replyID), damaged);
    TestSupport::resetLocalDataVault();
}

// Both operations wait for one save and share a primary key, so their order matters. Inserting
// first would collide with the old row, and deleting last would take the new one away.
TEST(PersistenceControllerTest, ARecordRemovedAndInsertedAgainUnderItsIdBeforeASaveIsStored)
{
    TemporaryFolder folder;
    FakeTextSealer sealer;
    const QUuid id = QUuid::createUuid();
    {
        PersistenceController controller(false, sealer, folder.path());
        ModelContext& context = controller.mainContext();
        context.insert(new Conversation(sealer, id, QStringLiteral("first"), kStart));
        // This save puts a row under the id into the store. Without it the removal would concern a
        // record that was never written, and the clash would not arise.
        context.save();
        context.remove(context.conversation(id));
        context.insert(new Conversation(sealer, id, QStringLiteral("second"), kStart));
        context.save();
    }
    PersistenceController reopened(false, sealer, folder.path());
    ASSERT_NE(reopened.mainContext().conversation(id), nullptr);
    EXPECT_EQ(reopened.mainContext().conversation(id)->title(), QStringLiteral("second"));
}

// Each case prepares a store file and returns its exact bytes. Opening must then throw, with the
// folder named in the error, and the file must afterwards still hold those same bytes.
TEST(PersistenceControllerTest, AStoreThatDoesNotOpenNamesItsFolderAndIsLeftUntouched)
{
    const struct {
        const char* name;
        std::function<QByteArray(const TemporaryFolder& support)> damage;  // returns the store's bytes
    } cases[] = {
        {"not a database", [](const TemporaryFolder& support) {
             // 8192 bytes of one letter lack the header that SQLite expects at the start of a
             // database file.
             const QByteArray garbage(8192, 'x');
             support.write(QStringLiteral("Zaravel/Zaravel.store"), garbage);
             return garbage;
         }},
        {"cut off at half", [](const TemporaryFolder& support) {
             FakeTextSealer sealer;
             {
                 PersistenceController controller(false, sealer, support.path());
                 ModelContext& context = controller.mainContext();
                 // Enough rows to fill many pages: 400 conversations with 200 characters of title
                 // and 300 of message make 200,000 characters before sealing, well above the
                 // 65,536 bytes checked below.
                 for (int i = 0; i < 400; ++i) {
                     auto* conversation = new Conversation(sealer, QUuid::createUuid(), QString(200, u'c'), kStart);
                     conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user,
                                                              QString(300, u'm'), kStart, MessageStatus::delivered,
                                                              std::nullopt, std::nullopt, conversation));
                     context.insert(conversation);
                 }
                 context.save();
             }
             // Cutting waits until the controller is closed. The first half keeps the SQLite
             // header, so unlike the garbage case the file still begins like a database but lacks
             // pages that the header counts on.
             QFile file(ChatStoreLocation::storeURL(support.path()));
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));
             EXPECT_GT(file.size(), 64 * 1024);
             file.resize(file.size() / 2);
             file.seek(0);
             return file.readAll();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FakeTextSealer sealer;
        const QByteArray bytes = c.damage(folder);
        const QString storeFolder = QFileInfo(ChatStoreLocation::storeURL(folder.path())).absolutePath();
        try {
            PersistenceController controller(false, sealer, folder.path());
            // Reached only if the constructor did not throw. It records a failure without leaving
            // the loop, so the byte comparison and the other case still run.
            ADD_FAILURE() << "a damaged store must not open";
        } catch (const PersistenceError& error) {
            EXPECT_EQ(error, PersistenceError::storeUnavailable(PersistenceError::Cause::damaged, storeFolder));
            EXPECT_EQ(error.message(), u"Lumaret could not open its conversation store in "_s + storeFolder +
                                           u". The files were left as they are."_s);
        }
        // A failed opening must not repair, recreate or empty the store; even a new, valid
        // database in its place would fail this comparison.
        QFile store(ChatStoreLocation::storeURL(folder.path()));
        ASSERT_TRUE(store.open(QIODevice::ReadOnly));
        EXPECT_EQ(store.readAll(), bytes);
    }
}

TEST(PersistenceControllerTest, AStoreFromANewerVersionIsNotOpened)
{
    TemporaryFolder folder;
    FakeTextSealer sealer;
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the direct connection opens.
    QDir().mkpath(folder.filePath(QStringLiteral("Zaravel")));
    {
        SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(folder.path()));
        // The file holds no tables, only a schema version above the one this code knows, so the
        // refusal has to rest on that number.
        db.setUserVersion(99);
    }
    EXPECT_THROW(PersistenceController(false, sealer, folder.path()), PersistenceError);
}

TEST(PersistenceControllerTest, ColumnsUnderFormerNamesAreCarriedIntoTheSealedFields)
{
    TemporaryFolder folder;
    FakeTextSealer sealer;
    QDir().mkpath(folder.filePath(QStringLiteral("Zaravel")));
    {
        // A store written before the text fields were sealed.
        SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(folder.path()));
        // In this layout title and content are plain text columns, and the user version stays at
        // SQLite's default of 0. The message names its conversation in the last column, and
        // columns left out of its INSERT become NULL.
        db.execute(R"sql(
            CREATE TABLE conversation (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, createdAt INTEGER NOT NULL,
                updatedAt INTEGER NOT NULL, rollingSummary TEXT, personaPreset TEXT, spaceRaw TEXT);
            CREATE TABLE chatMessage (id TEXT PRIMARY KEY NOT NULL, roleRaw TEXT NOT NULL, content TEXT NOT NULL,
                createdAt INTEGER NOT NULL, statusRaw TEXT NOT NULL, errorMessage TEXT, attachmentID TEXT,
                attachmentName TEXT, toolSummary TEXT, sourceDomains TEXT, hitTokenLimit INTEGER, placeRaw TEXT,
                conversation TEXT REFERENCES conversation (id) ON DELETE CASCADE);
            CREATE TABLE importedDocument (id TEXT PRIMARY KEY NOT NULL, filename TEXT NOT NULL,
                fileExtension TEXT NOT NULL, fileSizeBytes INTEGER NOT NULL, extractedCharacterCount INTEGER NOT NULL,
                wasTruncated INTEGER NOT NULL, importedAt INTEGER NOT NULL);
            INSERT INTO conversation VALUES ('8d2e4a6c-0000-4000-8000-000000000001', 'Old title', 0, 0, NULL, NULL, NULL);
            INSERT INTO chatMessage (id, roleRaw, content, createdAt, statusRaw, conversation)
                VALUES ('8d2e4a6c-0000-4000-8000-000000000002', 'user', 'plain words', 0, 'delivered',
                        '8d2e4a6c-0000-4000-8000-000000000001');
        )sql");
    }
    // Opening the store is what triggers the conversion; the test calls no separate step for it.
    PersistenceController controller(false, sealer, folder.path());
    Conversation* conversation =
        controller.mainContext().conversation(QUuid::fromString(QStringLiteral("8d2e4a6c-0000-4000-8000-000000000001")));
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->title(), QStringLiteral("Old title"));
    // The message must still hang on its conversation after the conversion, not merely keep its
    // text.
    ASSERT_EQ(conversation->messages().size(), 1);
    EXPECT_EQ(conversation->messages()[0]->content(), QStringLiteral("plain words"));
}

}  // namespace
