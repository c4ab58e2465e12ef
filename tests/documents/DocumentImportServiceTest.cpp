/*
 * These tests call the import service directly and synchronously, on files made in a temporary
 * folder. Real extractors are used where the extracted text or an extractor's own error matters,
 * and counting ones where the question is whether a file was handed to an extractor at all. Errors
 * travel as thrown DocumentError values, which a helper turns into optionals so that tables of
 * cases can compare them. Truncation and the image check are tested as static functions, on
 * strings alone.
 */
#include "DocumentFiles.h"

#include "app/DocumentError.h"
#include "documents/DocumentImportService.h"
#include "documents/PDFExtractionService.h"
#include "documents/TextExtractionService.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// An extractor that counts its calls and hands back a fixed text.
class CountingExtractor final : public PDFExtracting, public TextExtracting {
public:
    // The service takes ownership of its extractors, so the test keeps its own share of the
    // counter to read it afterwards. Two extractors given the same counter add up to one total.
    explicit CountingExtractor(std::shared_ptr<std::atomic<int>> calls, QString text = u"extracted"_s)
        : m_calls(std::move(calls)), m_text(std::move(text))
    {
    }
    // One override serves both base interfaces, so the same class can stand in for the PDF and the
    // text extractor. It is const, yet can count because the counter is reached through a pointer.
    QString extract(const QString&, std::stop_token) const override
    {
        ++*m_calls;
        return m_text;
    }

private:
    std::shared_ptr<std::atomic<int>> m_calls;
    QString m_text;
};

// Empty means that the work finished without throwing. An exception of another type is not caught
// here and fails the test.
std::optional<DocumentError> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const DocumentError& error) {
        return error;
    }
    return std::nullopt;
}

DocumentImportService realService()
{
    return DocumentImportService(std::make_unique<PDFExtractionService>(), std::make_unique<TextExtractionService>(),
                                 DocumentImportService::defaultMaxFileSizeBytes);
}

TEST(DocumentImportServiceTest, ImportsEachSupportedType)
{
    TestSupport::TemporaryFolder folder;
    // The capitals check that the reported extension is lowered to "pdf" while the file name keeps
    // its case.
    const QString pdf = folder.filePath(u"Report.PDF"_s);
    ASSERT_TRUE(DocumentFiles::writeTextPdf(pdf, {u"Quarterly numbers"_s, u"Page two"_s}));
    struct Case {
        const char* name;
        QString path;
        QString extension;
        QString text;
    };
    // Plain text is expected trimmed: "  Buy milk.\n\n" gives "Buy milk.". In the RTF case the
    // font table leaves no text, the space that ends a control word is swallowed, and \par becomes
    // a line break, giving "Dear you,\nbye". The PDF row has no expected text because it is
    // checked separately below.
    const Case cases[] = {
        {"text", folder.write(u"notes.txt"_s, "  Buy milk.\n\n"), u"txt"_s, u"Buy milk."_s},
        {"Markdown in capitals", folder.write(u"README.MD"_s, "# Title\n\nBody"), u"md"_s, u"# Title\n\nBody"_s},
        {"markdown", folder.write(u"a.markdown"_s, "*x*"), u"markdown"_s, u"*x*"_s},
        {"RTF", folder.write(u"letter.rtf"_s, "{\\rtf1\\ansi{\\fonttbl\\f0 Times;}\\f0 Dear \\b you\\b0 ,\\par bye}"),
         u"rtf"_s, u"Dear you,\nbye"_s},
        {"PDF", pdf, u"pdf"_s, QString()},
        {"an empty text file", folder.write(u"empty.txt"_s, QByteArray()), u"txt"_s, QString()},
        {"an empty Markdown file", folder.write(u"empty.md"_s, QByteArray()), u"md"_s, QString()},
    };
    const DocumentImportService service = realService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedDocument document = service.importDocument(c.path, 100'000, {});
        EXPECT_EQ(document.filename, QFileInfo(c.path).fileName());
        EXPECT_EQ(document.fileExtension, c.extension);
        EXPECT_EQ(document.fileSizeBytes, QFileInfo(c.path).size());
        EXPECT_FALSE(document.wasTruncated);
        if (c.extension == u"pdf"_s) {
            // The PDF text is matched in pieces, not as a whole; the second piece pins the blank
            // line between pages.
            EXPECT_TRUE(document.text.startsWith(u"Quarterly numbers"_s)) << document.text.toStdString();
            EXPECT_TRUE(document.text.contains(u"\n\nPage two"_s)) << document.text.toStdString();
        } else {
            EXPECT_EQ(document.text, c.text);
        }
    }
}

TEST(DocumentImportServiceTest, RefusesBeforeReading)
{
    TestSupport::TemporaryFolder folder;
    // Sparse files: their size is set without writing their bytes.
    const auto sized = [&](const QString& name, qint64 size) {
        const QString path = folder.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a lambda that returns a path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return path;
    };
    const qint64 limit = DocumentImportService::defaultMaxFileSizeBytes;
    struct Case {
        const char* name;
        QString path;
        std::optional<QString> message;
    };
    // The limit is inclusive: exactly that size is read, one byte more is refused. 5 GiB is
    // 5,368,709,120 bytes; cut to 32 bits it would look like 1 GiB, so the message shows that the
    // full size survived. For the folders, section() drops the last path component, turning
    // ".../folder.md/x" into ".../folder.md". Both folders must give the folder message, whether
    // or not their name ends in a supported extension, so that check has to win over the one for
    // the type.
    const Case cases[] = {
        {"one byte over the limit", sized(u"big.txt"_s, limit + 1),
         DocumentError::fileTooLarge(limit + 1, limit).message()},
        {"far over, in 64 bits", sized(u"huge.pdf"_s, 5LL * 1024 * 1024 * 1024),
         DocumentError::fileTooLarge(5LL * 1024 * 1024 * 1024, limit).message()},
        {"exactly the limit is read", sized(u"exact.md"_s, limit), std::nullopt},
        {"an unsupported type", folder.write(u"report.docx"_s, "x"), u"\u201c.docx\u201d files are not supported."_s},
        {"no extension", folder.write(u"Makefile"_s, "x"), u"\u201c.unknown\u201d files are not supported."_s},
        {"missing", folder.filePath(u"gone.txt"_s), u"The file could not be read."_s},
        {"a folder", folder.write(u"Holiday notes/x"_s, "x").section(u'/', 0, -2), u"Folders can't be attached."_s},
        {"a folder with a document's name", folder.write(u"folder.md/x"_s, "x").section(u'/', 0, -2),
         u"Folders can't be attached."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<std::atomic<int>>(0);
        const DocumentImportService service(std::make_unique<CountingExtractor>(calls),
                                            std::make_unique<CountingExtractor>(calls), limit);
        const std::optional<DocumentError> error = failureOf([&] { service.importDocument(c.path, 10, {}); });
        EXPECT_EQ(error ? std::optional(error->message()) : std::nullopt, c.message);
        // A refused file must not reach either extractor, and an accepted one must reach exactly
        // one of them, once.
        EXPECT_EQ(calls->load(), c.message ? 0 : 1);
    }
}

TEST(DocumentImportServiceTest, ExtractorErrorsGoThroughUnchanged)
{
    TestSupport::TemporaryFolder folder;
    const DocumentImportService service = realService();
    const QString scan = folder.filePath(u"scan.pdf"_s);
    ASSERT_TRUE(DocumentFiles::writeScannedPdf(scan));
    // The name says RTF but the content lacks the "{\rtf" opening, so the failure comes from the
    // extractor and not from the check of the extension.
    const QString rtf = folder.write(u"broken.rtf"_s, "not rtf");
    struct Case {
        QString path;
        QString message;
        QString suggestion;
    };
    const Case cases[] = {
        {scan, u"This PDF has no selectable text."_s,
         u"Scanned PDFs need OCR, which is not supported yet. Try a text-based PDF."_s},
        {rtf, u"Text could not be extracted from this file."_s, u"Try converting the file to plain text first."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::optional<DocumentError> error = failureOf([&] { service.importDocument(c.path, 100, {}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->suggestion(), c.suggestion);
    }
}

TEST(DocumentImportServiceTest, ImportingCutsToTheBudgetAndSaysSo)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.write(u"long.txt"_s, "First sentence. Second sentence. Third one here");
    // The sentences take 16 and 17 characters, so the second ends at 33. A budget of 38 would stop
    // after "Third"; the last fifth starts at about 30, so the cut moves back to 33 and keeps the
    // space after the full stop. The reported size stays that of the whole file, 47 bytes.
    const ExtractedDocument document = realService().importDocument(path, 38, {});
    EXPECT_EQ(document.text, u"First sentence. Second sentence. "_s);
    EXPECT_TRUE(document.wasTruncated);
    EXPECT_EQ(document.fileSizeBytes, 47);
}

TEST(DocumentImportServiceTest, TruncationCutsAtABlankLineOrASentenceInTheLastFifth)
{
    // Marks overwrite the filler instead of being inserted, so the string keeps its length and
    // every mark sits at the offset given.
    const auto text = [](std::initializer_list<std::pair<qsizetype, const char*>> marks, qsizetype length) {
        QString s(length, u'x');
        for (const auto& [at, mark] : marks)
            s.replace(at, qsizetype(qstrlen(mark)), QString::fromLatin1(mark));
        return s;
    };
    struct Case {
        const char* name;
        QString text;
        qint64 budget;
        QString result;
        bool truncated;
    };
    // With a budget of 100,000 the last fifth starts at 80,000. A blank line at 95,000 is cut off
    // with what follows, leaving 95,000 characters, while a sentence end at 90,000 keeps its ". "
    // and leaves 90,002. "\r\n\r\n" has no two adjacent "\n", so it does not count as a blank
    // line. The accent case keeps three visible characters that take 2 + 2 + 4 = 8 QString units.
    // Whitespace is trimmed before measuring, so "  \n" fits a budget of zero and is not reported
    // as truncated.
    const Case cases[] = {
        {"exactly the budget after trimming", u"\n\n  abcde \n"_s, 5, u"abcde"_s, false},
        {"shorter than the budget", u"abc"_s, 5, u"abc"_s, false},
        {"a blank line in the last fifth wins over an earlier one",
         text({{70'000, "\n\n"}, {95'000, "\n\n"}}, 120'000), 100'000, text({{70'000, "\n\n"}}, 95'000), true},
        {"a blank line before the last fifth is not used; a sentence end in it is",
         text({{70'000, "\n\n"}, {90'000, ". "}}, 120'000), 100'000, text({{70'000, "\n\n"}, {90'000, ". "}}, 90'002),
         true},
        {"neither: the whole prefix", text({{10, ". "}}, 200), 100, text({{10, ". "}}, 100), true},
        {"Windows line ends hold no blank line", u"aaaaaaaa\r\n\r\nbb. cccc"_s, 16, u"aaaaaaaa\r\n\r\nbb. "_s, true},
        {"characters as the user sees them: an accent and a flag count once each",
         u"e\u0301e\u0301\U0001F1E9\U0001F1EAxyz"_s, 3, u"e\u0301e\u0301\U0001F1E9\U0001F1EA"_s, true},
        {"a budget of zero", u"abc"_s, 0, QString(), true},
        {"a negative budget counts as zero", u"abc"_s, -5, QString(), true},
        {"empty text", u"  \n"_s, 0, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentImportService::Truncation cut = DocumentImportService::truncate(c.text, c.budget);
        // Comparing sizes first makes a wrong cut show up as two numbers, beside the very long
        // strings of the next check.
        EXPECT_EQ(cut.text.size(), c.result.size());
        EXPECT_EQ(cut.text, c.result);
        EXPECT_EQ(cut.wasTruncated, c.truncated);
    }
}

TEST(DocumentImportServiceTest, ImageFilesAreKnownByTheirExtension)
{
    // None of these files exists, so the answer comes from the name alone. Case is ignored, and a
    // bare "png" without a dot is not an extension.
    for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.tif", "e.tiff", "f.gif", "g.heic", "h.webp", "i.bmp"})
        EXPECT_TRUE(DocumentImportService::isImageFile(QString::fromLatin1(name))) << name;
    for (const char* name : {"a.pdf", "b.txt", "c", "d.svg", "png"})
        EXPECT_FALSE(DocumentImportService::isImageFile(QString::fromLatin1(name))) << name;
}

}  // namespace
