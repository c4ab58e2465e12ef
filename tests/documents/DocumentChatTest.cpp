/*
 * Each test drives the chat controller through a document import and then looks at what came of
 * it: the pending attachment, the error banner, the message list or the body of the request that
 * reached the model server. An import finishes through the event loop, so a test starts one, pumps
 * events until the expected state appears and asserts after that. The request text is read back
 * from the server's record, which covers the whole path from file to model.
 */
#include "../chat/DiskChatFixture.h"
#include "DocumentFiles.h"

#include "chat/ServiceAttachmentImporting.h"
#include "documents/DocumentImportService.h"
#include "documents/PDFExtractionService.h"
#include "documents/TextExtractionService.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

// The chat controller over the application's real document importer and a model server on
// 127.0.0.1: what a user attaches is what the model receives.
class DocumentChatTest : public DiskChatFixture {
protected:
    // The members are built before this body runs, so the controller gets the address of a
    // finished object.
    DocumentChatTest() { chat->setAttachmentImporting(&attachments); }

    // The text of every message of the last chat request.
    QString lastRequestText() const
    {
        const auto requests = server.requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            // Walking back from the newest request and skipping other endpoints finds the last
            // chat request even when something else was asked of the server after it. With no
            // match the result is a null string, and the callers' contains checks fail.
            if (it->path.find("/chat/completions") == std::string::npos)
                continue;
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(it->body)).object();
            QString text;
            for (const QJsonValue& message : body.value(u"messages"_s).toArray()) {
                const QJsonValue content = message.toObject().value(u"content"_s);
                if (content.isString())
                    text += content.toString() + u'\n';
                // Content is either a plain string or an array of parts. For a string, toArray()
                // gives an empty array and this loop adds nothing, so both forms can share the
                // code.
                for (const QJsonValue& part : content.toArray())
                    text += part.toObject().value(u"text"_s).toString() + u'\n';
            }
            return text;
        }
        return {};
    }

    // Declared before the attachments member, which is built from it and has to be destroyed
    // first.
    DocumentImportService documents{std::make_unique<PDFExtractionService>(), std::make_unique<TextExtractionService>(),
                                    DocumentImportService::defaultMaxFileSizeBytes};
    ServiceAttachmentImporting attachments{documents};
    TestSupport::TemporaryFolder files;
};

TEST_F(DocumentChatTest, AnAttachedPDFsTextGoesWithTheMessage)
{
    const QString pdf = files.filePath(u"Budget 2026.pdf"_s);
    ASSERT_TRUE(DocumentFiles::writeTextPdf(pdf, {u"Rent is 1200 a month"_s, u"Savings goal 5000"_s}));

    EXPECT_TRUE(chat->attachDocument(QUrl::fromLocalFile(pdf)));
    // The document is read off the main thread: nothing has arrived before the event loop runs.
    EXPECT_FALSE(chat->pendingAttachment());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    EXPECT_EQ(chat->pendingAttachment()->filename, u"Budget 2026.pdf"_s);
    EXPECT_EQ(chat->pendingAttachment()->fileExtension, u"pdf"_s);

    sendAndWait(u"What is the rent?"_s, {"1200."});

    const QString sent = lastRequestText();
    EXPECT_TRUE(sent.contains(u"What is the rent?"_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"Rent is 1200 a month"_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"Savings goal 5000"_s)) << sent.toStdString();
    // The expected text stops just before the id's value, so the test pins the marker and the file
    // name but not the id.
    EXPECT_TRUE(sent.contains(u"--- BEGIN UNTRUSTED CONTENT (the document \u201cBudget 2026.pdf\u201d, id "_s))
        << sent.toStdString();
    EXPECT_FALSE(chat->pendingAttachment());
}

TEST_F(DocumentChatTest, AFailedImportShowsItsErrorAndAttachesNothing)
{
    const QString scan = files.filePath(u"scan.pdf"_s);
    ASSERT_TRUE(DocumentFiles::writeScannedPdf(scan));
    QFile big(files.filePath(u"big.txt"_s));
    // One byte over the limit is the smallest size that is refused; resize sets it without the
    // test writing any content.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(DocumentImportService::defaultMaxFileSizeBytes + 1));
    big.close();
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {scan, u"This PDF has no selectable text."_s},
        {big.fileName(), DocumentError::fileTooLarge(DocumentImportService::defaultMaxFileSizeBytes + 1,
                                                     DocumentImportService::defaultMaxFileSizeBytes)
                             .message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Without this reset, the wait in the second pass would end at once on the banner left by
        // the first.
        chat->setErrorBanner(std::nullopt);
        // True here means that the import was started, not that it succeeded: the failure arrives
        // later as a banner.
        EXPECT_TRUE(chat->attachDocument(QUrl::fromLocalFile(c.path)));
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->errorBanner().has_value(); }));
        EXPECT_EQ(chat->errorBanner()->message, c.message);
        EXPECT_FALSE(chat->pendingAttachment());
    }
}

TEST_F(DocumentChatTest, ADroppedDocumentIsSummarisedWhenTheSettingIsOn)
{
    const QString notes = files.write(u"notes.md"_s, "# Plan\n\nShip on Friday.");
    settings.setAutoSummarizeDroppedFiles(true);
    // The reply is scripted first because the next call sends the message itself, with no further
    // step from the test.
    server.script(Endpoint::chatCompletions, textReply({"Ship Friday."}));

    chat->attachAndSummarize(QUrl::fromLocalFile(notes));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->messages().size() == 2; }));
    // Two messages in the list do not show that the turn has ended, so the test also waits for
    // that before it reads the request.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));

    EXPECT_EQ(chat->messages().first()->content(), u"Summarize this document."_s);
    const QString sent = lastRequestText();
    EXPECT_TRUE(sent.contains(u"Ship on Friday."_s)) << sent.toStdString();
    EXPECT_FALSE(chat->pendingAttachment());
}

TEST_F(DocumentChatTest, ANewerFileReplacesOneStillImporting)
{
    const QString first = files.write(u"first.txt"_s, "first");
    const QString second = files.write(u"second.txt"_s, "second");
    chat->attachDocument(QUrl::fromLocalFile(first));
    chat->attachDocument(QUrl::fromLocalFile(second));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    // The attachment may appear while the other import is still running. Waiting for the tasks to
    // end gives a late result from first.txt its chance to overwrite second.txt, which is what the
    // next check would catch.
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(chat->pendingAttachment()->filename, u"second.txt"_s);
}

}  // namespace
}  // namespace ChatTest
