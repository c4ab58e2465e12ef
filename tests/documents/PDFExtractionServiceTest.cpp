/*
 * Tests how PDF text extraction joins pages, names its failures and obeys a stop. The tests put
 * real files into a temporary folder and hand their paths to the service, so reading from disk is
 * covered too. Success is checked on the returned text, failure on the kind carried by the thrown
 * DocumentError, which a helper turns into a value that can be compared with a table.
 */
#include "DocumentFiles.h"

#include "app/DocumentError.h"
#include "documents/PDFExtractionService.h"
#include "support/Cancellation.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Returns the kind of the DocumentError thrown, or nothing if the work finished. Nothing equals no
// kind, so a missing failure fails the comparison; an exception of another type passes through and
// fails the test.
std::optional<DocumentError::Kind> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const DocumentError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class PDFExtractionServiceTest : public ::testing::Test {
protected:
    TestSupport::TemporaryFolder folder;
    const PDFExtractionService service;
};

TEST_F(PDFExtractionServiceTest, JoinsThePagesWithABlankLine)
{
    struct Case {
        const char* name;
        QStringList pages;
        QString text;
    };
    // One, an empty page and Three put two separators in a row, hence four line ends; the
    // separators that blank neighbours leave around Middle are gone from the result.
    const Case cases[] = {
        {"one page", {u"Only page"_s}, u"Only page"_s},
        {"two pages", {u"First page"_s, u"Second page"_s}, u"First page\n\nSecond page"_s},
        {"an empty page keeps its place", {u"One"_s, QString(), u"Three"_s}, u"One\n\n\n\nThree"_s},
        {"blank pages around the text are trimmed", {QString(), u"Middle"_s, QString()}, u"Middle"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name) + u".pdf"_s);
        ASSERT_TRUE(DocumentFiles::writeTextPdf(path, c.pages));
        EXPECT_EQ(service.extract(path, {}), c.text);
    }
}

TEST_F(PDFExtractionServiceTest, FailuresAreTheDocumentErrors)
{
    struct Case {
        const char* name;
        // Called in the loop, so a file is made only when its case runs. The lambdas check with
        // EXPECT_TRUE because ASSERT_TRUE returns without a value, which a function returning
        // QString cannot do.
        std::function<QString()> file;
        DocumentError::Kind kind;
    };
    const Case cases[] = {
        {"a scanned page has no selectable text",
         [&] {
             const QString path = folder.filePath(u"scan.pdf"_s);
             EXPECT_TRUE(DocumentFiles::writeScannedPdf(path));
             return path;
         },
         DocumentError::Kind::emptyPDFText},
        {"blank pages only",
         [&] {
             const QString path = folder.filePath(u"blank.pdf"_s);
             EXPECT_TRUE(DocumentFiles::writeTextPdf(path, {QString(), QString()}));
             return path;
         },
         DocumentError::Kind::emptyPDFText},
        {"white space only",
         [&] {
             const QString path = folder.filePath(u"spaces.pdf"_s);
             EXPECT_TRUE(DocumentFiles::writeTextPdf(path, {u"   \n  \n "_s}));
             return path;
         },
         DocumentError::Kind::emptyPDFText},
        // A file that opens but that the reader refuses is said to be so, not to be missing or
        // forbidden: a password, damage, or no PDF at all.
        {"encrypted with a password that is not known",
         [&] { return folder.write(u"locked.pdf"_s, DocumentFiles::encryptedPdf()); }, DocumentError::Kind::lockedPDF},
        {"random bytes",
         [&] {
             QByteArray noise(4096, Qt::Uninitialized);
             // A formula gives the same bytes on each run: 13, 151, 38 and so on, each 138 past
             // the last modulo 251.
             for (qsizetype i = 0; i < noise.size(); ++i)
                 noise[i] = char((i * 7919 + 13) % 251);
             return folder.write(u"noise.pdf"_s, noise);
         },
         DocumentError::Kind::damagedPDF},
        {"a PDF cut after its first half",
         [&] {
             const QString whole = folder.filePath(u"whole.pdf"_s);
             EXPECT_TRUE(DocumentFiles::writeTextPdf(whole, {u"Some text"_s}));
             QFile file(whole);
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             const QByteArray bytes = file.readAll();
             // The lost half includes the end of the file, where a PDF keeps its trailer and the
             // offset of its cross-reference table.
             return folder.write(u"cut.pdf"_s, bytes.left(bytes.size() / 2));
         },
         DocumentError::Kind::damagedPDF},
        {"not a PDF at all", [&] { return folder.write(u"fake.pdf"_s, "hello, I am text"); },
         DocumentError::Kind::damagedPDF},
        {"an empty file", [&] { return folder.write(u"empty.pdf"_s, QByteArray()); }, DocumentError::Kind::damagedPDF},
        // Only a file that cannot be opened is a matter of its place and permissions.
        {"missing", [&] { return folder.filePath(u"gone.pdf"_s); }, DocumentError::Kind::unreadable},
        {"a folder named like a PDF",
         [&] {
             const QString path = folder.filePath(u"folder.pdf"_s);
             EXPECT_TRUE(QDir().mkpath(path));
             return path;
         },
         DocumentError::Kind::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made outside failureOf, so an error while making it cannot pass for the
        // expected one.
        const QString path = c.file();
        EXPECT_EQ(failureOf([&] { service.extract(path, {}); }), c.kind);
    }
}

TEST_F(PDFExtractionServiceTest, AStopEndsTheExtraction)
{
    const QString path = folder.filePath(u"long.pdf"_s);
    ASSERT_TRUE(DocumentFiles::writeTextPdf(path, {u"a"_s, u"b"_s, u"c"_s}));
    std::stop_source stop;
    // Stopping before the call keeps timing out of the test: the token is already stopped when
    // extraction starts.
    stop.request_stop();
    EXPECT_THROW(service.extract(path, stop.get_token()), CancelledError);
}

}  // namespace
