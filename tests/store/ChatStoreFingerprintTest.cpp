/*
 * Tests the ChatStoreLocation functions that measure a chat store, compare two measurements, copy
 * rows into another store, take copied rows out again and open a store file for reading. A
 * Fingerprint ties them together: it holds the ids of the records, the opened byte length of each
 * sealed field under a key that keyOf rebuilds, and a count of texts that could not be opened. The
 * tests on files build a store in a temporary folder, let its context go out of scope and open the
 * path again, so they judge what reached the disk. Sealing goes through the process-wide vault,
 * which the fixture resets around each test.
 */
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/TextSealer.h"
#include "store/ChatStoreFingerprint.h"
#include "store/ChatStoreFixture.h"
#include "store/ChatStoreLocation.h"
#include "store/ChatStoreRowCopy.h"
#include "store/LocalDataVault.h"
#include "store/SqliteRecordStore.h"
#include "support/Encoding.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using ChatStoreLocation::Fingerprint;
using TestSupport::TemporaryFolder;

namespace {

// A fixed moment in UTC, so dates do not depend on the clock or time zone of the machine running
// the tests.
const QDateTime kStart(QDate(2025, 5, 1), QTime(10, 0), Qt::UTC);

// Builds the key of one field as kind, id and tag joined by colons, for example "message:", the
// id, then ":content". QUuid prints lower-case hex, so without toUpper the lookups would miss the
// upper-case keys of the fingerprint.
QString keyOf(const char* kind, const QUuid& id, const char* tag)
{
    return QString::fromLatin1(kind) + u':' + id.toString(QUuid::WithoutBraces).toUpper() + u':' +
           QString::fromLatin1(tag);
}

// The tests seal with the real vault, over the test host's in-memory keychain, so that sealed
// texts are real boxes and one made with another key really does not open.
class ChatStoreFingerprintTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps a test from starting with vault state left by an earlier one
    // and from leaving its own behind.
    void SetUp() override { TestSupport::resetLocalDataVault(); }
    void TearDown() override { TestSupport::resetLocalDataVault(); }

    QString seal(const QString& text) const { return *sealer.seal(text); }

    // GoogleTest constructs the fixture before it calls SetUp, so this reference is bound before
    // the reset and has to stay valid across it.
    const TextSealer& sealer = LocalDataVault::textSealer();
    // Each test runs on a new fixture object and so gets its own folder; that is why several tests
    // can use the same file name, such as source.store.
    TemporaryFolder folder;
};

TEST_F(ChatStoreFingerprintTest, AnEmptyStoreHasAnEmptyFingerprint)
{
    // With nothing inserted, the result must equal a default-built Fingerprint.
    ModelContext context(sealer);
    EXPECT_EQ(ChatStoreLocation::fingerprint(context), Fingerprint{});
}

// One conversation's two entries and the unreadable count, for stored values of every kind.
TEST_F(ChatStoreFingerprintTest, SealedFieldsCountTheirOpenedBytesAndWhatDoesNotOpen)
{
    // The prefix marks a stored text as sealed. A text without it, like "Hello" below, is measured
    // as it stands.
    const QString prefix = QString::fromUtf16(LocalDataVault::stringPrefix);
    // A box shorter than the sealed empty text: not a real seal, yet not counted as unreadable.
    const QString shortBox = prefix + Base64::encodeToString(QByteArray(20, '\x07'));
    // Lengths are UTF-8 bytes of the opened text: three umlauts of two bytes each give 6. A
    // summary that is absent counts as -1, while one that is empty or does not open counts as 0.
    // The unreadable count goes by field, not by record, so a title and a summary both sealed with
    // another key give 2.
    const struct {
        const char* name;
        QString title;
        std::optional<QString> summary;
        qint64 titleBytes;
        qint64 summaryBytes;
        qint64 unreadable;
    } cases[] = {
        {"plain ASCII title, no summary", u"Hello"_s, std::nullopt, 5, -1, 0},
        {"sealed empty texts", seal(QString()), seal(QString()), 0, 0, 0},
        {"two-byte characters", seal(u"äöü"_s), seal(u"ok"_s), 6, 2, 0},
        {"not base64 after the prefix", prefix + u"not base64!"_s, std::nullopt, 0, -1, 1},
        {"sealed with another key", TestSupport::sealedWithAnotherKey(u"secret"_s),
         TestSupport::sealedWithAnotherKey(u"more"_s), 0, 0, 2},
        {"box no longer than the empty text's", shortBox, std::nullopt, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelContext context(sealer);
        const QUuid id = QUuid::createUuid();
        // The Stored form takes title and summary as they lie in the store. The constructor that
        // takes a plain title would not let the broken boxes through as they are.
        context.insert(new Conversation(sealer, Conversation::Stored{id, c.title, kStart, kStart, c.summary, {}, {}}));
        const Fingerprint print = ChatStoreLocation::fingerprint(context);
        EXPECT_EQ(print.fieldBytes.value(keyOf("conversation", id, "title")), c.titleBytes);
        // An expected -1 also proves that the entry exists, because value() returns 0 for a
        // missing key.
        EXPECT_EQ(print.fieldBytes.value(keyOf("conversation", id, "summary")), c.summaryBytes);
        EXPECT_EQ(print.unreadable, c.unreadable);
    }
}

TEST_F(ChatStoreFingerprintTest, EveryRecordAndEverySealedFieldHasItsEntry)
{
    const QString path = folder.filePath(u"source.store"_s);
    // The temporary store is destroyed at the end of this statement, so the fingerprint below is
    // read from the file and not from a context still open.
    TestSupport::fillStandardStore(*TestSupport::createStore(path, sealer));

    const Fingerprint print = ChatStoreLocation::fingerprintOfStore(path, sealer);
    EXPECT_EQ(print.conversations.size(), 3);
    EXPECT_EQ(print.messages.size(), 10);
    EXPECT_EQ(print.documents.size(), 1);
    // Two entries for each conversation, four for each message and one for the document: 6 + 40 +
    // 1 = 47. Fields without a value have an entry too, so the total does not depend on which
    // optional fields are filled.
    EXPECT_EQ(print.fieldBytes.size(), 2 * 3 + 4 * 10 + 1);
    EXPECT_EQ(print.unreadable, 0);
    // Anchored at both ends and split by kind, so a tag must belong to its record: a message key
    // ending in ":title" fails, as does an id in lower case.
    const QRegularExpression keyForm(
        u"^(conversation:[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}:(title|summary)|"
        "message:[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}:(content|error|attachment|tools)|"
        "document:[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}:filename)$"_s);
    for (auto it = print.fieldBytes.cbegin(); it != print.fieldBytes.cend(); ++it)
        EXPECT_TRUE(keyForm.match(it.key()).hasMatch()) << it.key().toStdString();

    ModelContext context(sealer, ChatStoreLocation::openContainer(path));
    const ImportedDocument* document = context.documents().first();
    // Nine letters and the four characters of ".pdf" make 13 bytes.
    EXPECT_EQ(print.fieldBytes.value(keyOf("document", document->id(), "filename")), 13);  // "itinerary.pdf"
}

// The coverage test and its failure text, on a source of one conversation with one message.
TEST_F(ChatStoreFingerprintTest, ACopyCoversItsSourceWhenItHoldsEveryRecordAtItsLength)
{
    // The fingerprints here are written by hand, without a store: two conversations and one
    // message whose error is absent, hence its -1.
    const QUuid c1 = QUuid::createUuid(), c2 = QUuid::createUuid(), m1 = QUuid::createUuid();
    Fingerprint source;
    source.conversations = {c1, c2};
    source.messages = {m1};
    source.fieldBytes = {{keyOf("conversation", c1, "title"), 5}, {keyOf("conversation", c1, "summary"), 40},
                         {keyOf("conversation", c2, "title"), 3}, {keyOf("conversation", c2, "summary"), 12},
                         {keyOf("message", m1, "content"), 9},    {keyOf("message", m1, "error"), -1}};
    // This text follows a number of fields, while the one for missing rows stands alone without a
    // count.
    const QString lengths = u" sealed fields did not come through the copy at their original length"_s;
    const QString missing = u"the copy is missing rows the original has"_s;

    // Each case alters a duplicate of the source. Covering works in one direction: extra records
    // in the copy and a different unreadable count do no harm, but a missing id or a differing
    // length does. Removing an entry counts as a differing field, even where its length was -1.
    const struct {
        const char* name;
        std::function<void(Fingerprint&)> change;
        bool covers;
        QString failure;
    } cases[] = {
        {"the same", [](Fingerprint&) {}, true, {}},
        {"one extra conversation", [](Fingerprint& f) { f.conversations.insert(QUuid::createUuid()); }, true, {}},
        {"unreadable counts differ", [](Fingerprint& f) { f.unreadable = 3; }, true, {}},
        {"one message lacking", [&](Fingerprint& f) { f.messages.remove(m1); }, false, missing},
        {"two summaries cut short",
         [&](Fingerprint& f) {
             // 40 bytes become 10 here, and 12 become -1 on the next line, as if that summary were
             // absent. Both count, which gives the "2" in the expected text.
             f.fieldBytes[keyOf("conversation", c1, "summary")] = 10;
             f.fieldBytes[keyOf("conversation", c2, "summary")] = -1;
         },
         false, u"2"_s + lengths},
        {"an extra conversation and one summary cut short",
         [&](Fingerprint& f) {
             // The extra conversation is allowed by itself, so the failure must name just the one
             // shortened summary, and the surplus must not hide it.
             f.conversations.insert(QUuid::createUuid());
             f.fieldBytes[keyOf("conversation", c1, "summary")] = 0;
         },
         false, u"1"_s + lengths},
        {"an entry missing", [&](Fingerprint& f) { f.fieldBytes.remove(keyOf("message", m1, "error")); }, false,
         u"1"_s + lengths},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new duplicate for each case, so that changes do not add up.
        Fingerprint copy = source;
        c.change(copy);
        EXPECT_EQ(copy.covers(source), c.covers);
        if (!c.covers) {
            EXPECT_EQ(ChatStoreLocation::verificationFailure(source, copy), c.failure);
        }
    }
}

TEST_F(ChatStoreFingerprintTest, ARowCopyCarriesEveryRecordSealedAfresh)
{
    const QString sourcePath = folder.filePath(u"source.store"_s);
    const QString copyPath = folder.filePath(u"copy.store"_s);
    TestSupport::fillStandardStore(*TestSupport::createStore(sourcePath, sealer));
    {
        // The source is opened the way a store is opened for reading. Both contexts close at the
        // end of this block, after the save, so the checks below start from the files.
        ModelContext source(sealer, ChatStoreLocation::openContainer(sourcePath));
        const std::unique_ptr<ModelContext> copy = TestSupport::createStore(copyPath, sealer);
        ChatStoreLocation::copyRows(source, *copy);
        copy->save();
    }
    // The fingerprints agree although the sealed texts differ, because lengths are taken from the
    // opened text.
    EXPECT_EQ(ChatStoreLocation::fingerprintOfStore(copyPath, sealer),
              ChatStoreLocation::fingerprintOfStore(sourcePath, sealer));

    ModelContext source(sealer, ChatStoreLocation::openContainer(sourcePath));
    ModelContext copy(sealer, ChatStoreLocation::openContainer(copyPath));
    ASSERT_EQ(copy.conversations().size(), source.conversations().size());
    for (const Conversation* original : source.conversations()) {
        SCOPED_TRACE(original->title().toStdString());
        // Records keep their ids in the copy, so the counterpart is found by id whatever the order
        // of the conversations.
        const Conversation* copied = copy.conversation(original->id());
        ASSERT_NE(copied, nullptr);
        // Sealing the same text twice gives different boxes, so an equal one would mean that the
        // old box had been carried over.
        EXPECT_NE(copied->sealedTitle(), original->sealedTitle()) << "sealed again, with a new nonce";
        EXPECT_EQ(copied->title(), original->title());
        EXPECT_EQ(copied->rollingSummary(), original->rollingSummary());
        EXPECT_EQ(copied->createdAt(), original->createdAt());
        EXPECT_EQ(copied->updatedAt(), original->updatedAt());
        EXPECT_EQ(copied->personaPreset(), original->personaPreset());
        EXPECT_EQ(copied->spaceRaw(), std::nullopt) << "the space is not carried";

        // The source is sorted by orderedMessages, the copy is taken as stored. Comparing by index
        // therefore also checks that the rows were written in that order, and the size check keeps
        // the index in range.
        const QList<ChatMessage*> originals = original->orderedMessages();
        const QList<ChatMessage*> copies = copied->messages();  // in the order they were stored
        ASSERT_EQ(copies.size(), originals.size());
        for (qsizetype i = 0; i < originals.size(); ++i) {
            const ChatMessage& a = *originals[i];
            const ChatMessage& b = *copies[i];
            EXPECT_EQ(b.id(), a.id()) << "oldest first";
            EXPECT_EQ(b.content(), a.content());
            EXPECT_EQ(b.roleRaw(), a.roleRaw());
            EXPECT_EQ(b.statusRaw(), a.statusRaw());
            EXPECT_EQ(b.createdAt(), a.createdAt());
            EXPECT_EQ(b.errorMessage(), a.errorMessage());
            EXPECT_EQ(b.attachmentID(), a.attachmentID());
            EXPECT_EQ(b.attachmentName(), a.attachmentName());
            EXPECT_EQ(b.toolSummary(), a.toolSummary());
            EXPECT_EQ(b.sourceDomains(), a.sourceDomains());
            EXPECT_EQ(b.hitTokenLimit(), a.hitTokenLimit());
            EXPECT_EQ(b.placeRaw(), a.placeRaw());
        }
    }
    // The loop above reaches messages through their conversations and cannot see one that belongs
    // to none, so those are collected here from all messages.
    QList<ChatMessage*> loose;
    for (ChatMessage* message : copy.allMessages()) {
        if (!message->conversation())
            loose.append(message);
    }
    ASSERT_EQ(loose.size(), 1) << "a message of no conversation stays in none";
    EXPECT_EQ(loose[0]->content(), u"a message of no chat"_s);

    ASSERT_EQ(copy.documents().size(), 1);
    const ImportedDocument::Stored a = source.documents()[0]->stored();
    ImportedDocument::Stored b = copy.documents()[0]->stored();
    EXPECT_EQ(copy.documents()[0]->filename(), u"itinerary.pdf"_s);
    // The filename was sealed again and its box differs. Its opened text is checked just above, so
    // the box is levelled here to let one comparison cover the remaining fields.
    b.sealedFilename = a.sealedFilename;
    EXPECT_EQ(b, a) << "every plain field as it was";
}

TEST_F(ChatStoreFingerprintTest, AMessageCopyReadsUnknownRolesAndStatusesAsTheModelDoes)
{
    // The copy gets normalised raw values, not the originals: "Assistant" with a capital is no
    // known role and becomes user, while an unknown or empty status becomes delivered. Known
    // values, such as system and streaming, pass unchanged.
    const struct {
        QString roleRaw;
        QString statusRaw;
        MessageRole role;
        MessageStatus status;
    } cases[] = {
        {u"Assistant"_s, u"streaming"_s, MessageRole::user, MessageStatus::streaming},
        {u"system"_s, u"done"_s, MessageRole::system, MessageStatus::delivered},
        {u"assistant"_s, QString(), MessageRole::assistant, MessageStatus::delivered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roleRaw.toStdString() + " " + c.statusRaw.toStdString());
        // Filled in by hand because the ordinary constructor takes enum values and could not
        // express an unknown role or status.
        ChatMessage::Stored stored;
        stored.id = QUuid::createUuid();
        stored.roleRaw = c.roleRaw;
        stored.sealedContent = seal(u"words"_s);
        stored.createdAt = kStart;
        stored.statusRaw = c.statusRaw;
        const ChatMessage original(sealer, stored);
        // The caller owns the message that copyMessage returns. It belongs to no conversation
        // until someone adds it to one.
        const std::unique_ptr<ChatMessage> copy(ChatStoreLocation::copyMessage(original, sealer));
        EXPECT_EQ(copy->roleRaw(), toRaw(c.role));
        EXPECT_EQ(copy->statusRaw(), toRaw(c.status));
        EXPECT_EQ(copy->content(), u"words"_s);
        EXPECT_EQ(copy->conversation(), nullptr);
    }
}

// Taking a copy back: the copied records go, other records stay, and so does what the user changed
// in the copy since it was made.
TEST_F(ChatStoreFingerprintTest, DeletingCopiedRowsKeepsOtherRecordsAndWhatTheUserChanged)
{
    enum class Change { none, newMessage, rename };
    // A new message shows by its id, which the fingerprint of the copied rows lacks, so no source
    // is needed to keep its conversation. A rename leaves the ids alone and is noticed only by
    // comparing with the source; without one, the renamed conversation goes with the rest.
    const struct {
        const char* name;
        Change change;
        bool givenSource;
        bool tripStays;
    } cases[] = {
        {"untouched copy", Change::none, true, false},
        {"a newer message in a copied conversation", Change::newMessage, false, true},
        {"a copied conversation renamed", Change::rename, true, true},
        {"a rename, with no source to compare with", Change::rename, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the same two file names, so each needs a folder of its own.
        TemporaryFolder here;
        const QString sourcePath = here.filePath(u"source.store"_s);
        const QString storePath = here.filePath(u"own.store"_s);
        TestSupport::fillStandardStore(*TestSupport::createStore(sourcePath, sealer));
        ModelContext source(sealer, ChatStoreLocation::openContainer(sourcePath));
        // Taken from the source and not from the store that receives the rows, so the store's own
        // records are not listed as copied.
        const Fingerprint copied = ChatStoreLocation::fingerprint(source);

        QUuid tripId, attachment, ownId, ownDocument, newMessageId = QUuid::createUuid();
        {
            const std::unique_ptr<ModelContext> store = TestSupport::createStore(storePath, sealer);
            // A conversation and a document that never came from the source; they must survive in
            // every case.
            auto* own = new Conversation(sealer, QUuid::createUuid(), u"Mine"_s, kStart);
            ownId = own->id();
            store->insert(own);
            ownDocument = QUuid::createUuid();
            store->insert(new ImportedDocument(sealer, ownDocument, u"mine.txt"_s, u"txt"_s, 1, 1, false, kStart));
            ChatStoreLocation::copyRows(source, *store);
            // Saved before the edit below, so the change arrives as a later one to rows already
            // stored.
            store->save();

            Conversation* trip = nullptr;
            for (Conversation* conversation : store->conversations()) {
                if (conversation->title() == u"Trip to Lisbon"_s)
                    trip = conversation;
            }
            ASSERT_NE(trip, nullptr);
            tripId = trip->id();
            // Remembers which document the conversation refers to, since that document must stay
            // whenever the conversation does.
            for (ChatMessage* message : trip->messages()) {
                if (message->attachmentID())
                    attachment = *message->attachmentID();
            }
            if (c.change == Change::newMessage) {
                // The new message is both attached to the conversation and inserted into the store
                // as a record of its own.
                auto* newer = new ChatMessage(sealer, newMessageId, MessageRole::user, u"and one more day"_s,
                                              kStart.addDays(40), MessageStatus::delivered);
                trip->addMessage(newer);
                store->insert(newer);
            } else if (c.change == Change::rename) {
                trip->setTitle(u"Lisbon in May"_s);
            }
            store->save();
        }

        {
            // Deleting needs the writable way of opening. The test does not save afterwards, so
            // the deletions have to be on disk once this block has closed the store.
            ModelContext store(sealer, ChatStoreLocation::openWritableContainer(storePath));
            ChatStoreLocation::deleteCopiedRows(copied, store, c.givenSource ? &source : nullptr);
        }

        const Fingerprint left = ChatStoreLocation::fingerprintOfStore(storePath, sealer);
        // Starts with the store's own records. The sets are compared exactly, so the other copied
        // conversations and the message of no conversation must be gone in each case.
        QSet<QUuid> keptConversations{ownId};
        QSet<QUuid> keptMessages;
        QSet<QUuid> keptDocuments{ownDocument};
        if (c.tripStays) {
            keptConversations.insert(tripId);
            // A conversation is kept whole: one change by the user saves all its copied messages,
            // not just the changed part.
            for (const ChatMessage* message : source.conversation(tripId)->messages())
                keptMessages.insert(message->id());
            if (c.change == Change::newMessage)
                keptMessages.insert(newMessageId);
            keptDocuments.insert(attachment);  // a kept message refers to it
        }
        EXPECT_EQ(left.conversations, keptConversations);
        EXPECT_EQ(left.messages, keptMessages);
        EXPECT_EQ(left.documents, keptDocuments);
    }
}

// Which files open as a store to read from, and that opening one never writes into a file that is
// not a store of this application.
TEST_F(ChatStoreFingerprintTest, OpeningAStoreToReadFromLeavesForeignFilesAlone)
{
    // Each case writes a file at the given path, then says whether it must open as a store and
    // whether its bytes must stay the same.
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        bool opens;
        bool unchanged;
    } cases[] = {
        {"a store of this application", [&](const QString& path) { TestSupport::createStore(path, sealer); }, true,
         true},
        {"an older store with former column names",
         [](const QString& path) {
             // Builds the tables by hand under the former column names, and the SQL sets no schema
             // version. Such a file must still open.
             SqliteDatabase db = SqliteDatabase::open(path);
             db.execute("CREATE TABLE conversation (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, "
                        "createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL, rollingSummary TEXT, "
                        "personaPreset TEXT, spaceRaw TEXT);"
                        "CREATE TABLE chatMessage (id TEXT PRIMARY KEY NOT NULL, roleRaw TEXT NOT NULL, "
                        "content TEXT NOT NULL, createdAt INTEGER NOT NULL, statusRaw TEXT NOT NULL, "
                        "errorMessage TEXT, attachmentID TEXT, attachmentName TEXT, toolSummary TEXT, "
                        "sourceDomains TEXT, hitTokenLimit INTEGER, placeRaw TEXT, conversation TEXT);"
                        "CREATE TABLE importedDocument (id TEXT PRIMARY KEY NOT NULL, filename TEXT NOT NULL, "
                        "fileExtension TEXT NOT NULL, fileSizeBytes INTEGER NOT NULL, "
                        "extractedCharacterCount INTEGER NOT NULL, wasTruncated INTEGER NOT NULL, "
                        "importedAt INTEGER NOT NULL);");
         },
         true, false},
        {"another application's database",
         [](const QString& path) {
             SqliteDatabase db = SqliteDatabase::open(path);
             db.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x');");
         },
         false, true},
        {"another application's database with a schema version",
         [](const QString& path) {
             // A schema version alone does not make a file a store of this application; with
             // foreign tables it is still refused.
             SqliteDatabase db = SqliteDatabase::open(path);
             db.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY); PRAGMA user_version = 1;");
         },
         false, true},
        {"an empty file",
         [](const QString& path) {
             // Leaves a file of zero bytes, which SQLite itself accepts as a new, empty database.
             // It must be refused without tables being created in it.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false, true},
        {"not a database",
         [&](const QString& path) { folder.write(QFileInfo(path).fileName(), QByteArray(4096, 'z')); }, false, true},
        {"a store of a newer version",
         [&](const QString& path) {
             // The tables are the application's own here, so the raised version number is what
             // makes the store be refused.
             TestSupport::createStore(path, sealer)->save();
             SqliteDatabase::open(path).setUserVersion(7);
         },
         false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the running number gives each its own file: case1.store,
        // case2.store and so on.
        const QString path = folder.filePath(u"case%1.store"_s.arg(++n));
        c.make(path);
        const QByteArray before = folder.read(QFileInfo(path).fileName());
        bool opened = false;
        try {
            // A refusal arrives as an exception, so the flag is set only once the context is
            // built. The context closes before the bytes are read again, so writes made on closing
            // would show too.
            ModelContext context(sealer, ChatStoreLocation::openContainer(path));
            opened = true;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(opened, c.opens);
        // False means that the bytes are not compared, not that they must differ; the older store
        // is the one such case.
        if (c.unchanged) {
            EXPECT_EQ(folder.read(QFileInfo(path).fileName()), before);
        }
    }
}

}  // namespace
