/*
 * Tests that text extraction picks the decoding that fits a file's bytes and extension, and that
 * its failures carry the expected kind. Cases are written to a temporary folder and read back by
 * path. The text is compared exactly, so a changed line end or a lost trailing space shows.
 */
#include "app/DocumentError.h"
#include "documents/TextExtractionService.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QStringEncoder>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Gives nothing when the work finishes without throwing, which matches no expected kind.
std::optional<DocumentError::Kind> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const DocumentError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(TextExtractionServiceTest, ReadsEachEncodingAndType)
{
    const QString words = u"Caf\u00e9 na\u00efve \u20ac \U0001F600\nline two\n"_s;
    // These encoders write no byte-order mark unless asked to, so the cases put FF FE or FE FF in
    // front by hand.
    QStringEncoder utf16le(QStringConverter::Utf16LE);
    QStringEncoder utf16be(QStringConverter::Utf16BE);
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString text;
    };
    // FF FE 61 is three bytes, which cannot be whole 16-bit units, so it is read as Latin-1, mark
    // included. The pound sign's literal ends before the 5 because a hexadecimal escape would take
    // the 5 as another digit.
    const Case cases[] = {
        {"UTF-8", u"a.txt"_s, words.toUtf8(), words},
        {"UTF-8 with a byte-order mark", u"b.txt"_s, "\xEF\xBB\xBF" + words.toUtf8(), words},
        {"Latin-1 bytes that are not UTF-8", u"c.txt"_s, "Caf\xE9 na\xEFve \xA3" "5\r\n", u"Caf\u00e9 na\u00efve \u00a35\r\n"_s},
        {"UTF-16 little-endian with its mark", u"d.txt"_s, "\xFF\xFE" + QByteArray(utf16le.encode(words)), words},
        {"UTF-16 big-endian with its mark", u"e.md"_s, "\xFE\xFF" + QByteArray(utf16be.encode(words)), words},
        {"a mark followed by an odd byte count is not UTF-16", u"f.txt"_s, "\xFF\xFE" "a", u"\u00ff\u00fea"_s},
        {"Markdown stays as written, untrimmed", u"g.markdown"_s, "\n# Title\n\n*x*  \n", u"\n# Title\n\n*x*  \n"_s},
        {"an empty text file", u"h.txt"_s, QByteArray(), QString()},
        {"an empty RTF document", u"i.rtf"_s, "{\\rtf1}", QString()},
        {"RTF", u"j.RTF"_s, "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Hello\\par W\\'f6rld}", u"Hello\nW\u00f6rld"_s},
    };
    TestSupport::TemporaryFolder folder;
    const TextExtractionService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(c.file, c.bytes);
        EXPECT_EQ(service.extract(path, {}), c.text);
    }
}

TEST(TextExtractionServiceTest, FailuresAreTheDocumentErrors)
{
    TestSupport::TemporaryFolder folder;
    struct Case {
        const char* name;
        QString path;
        DocumentError::Kind kind;
    };
    // A missing file fails differently by extension: unreadable for text, extractionFailed for
    // RTF. The last path is cut from dir.txt/inside back to dir.txt, which exists but is a folder.
    const Case cases[] = {
        {"a missing text file cannot be read", folder.filePath(u"gone.txt"_s), DocumentError::Kind::unreadable},
        {"a missing RTF file fails to extract", folder.filePath(u"gone.rtf"_s), DocumentError::Kind::extractionFailed},
        {"an RTF file that is not RTF", folder.write(u"plain.rtf"_s, "just words"), DocumentError::Kind::extractionFailed},
        {"a folder named like a text file", folder.write(u"dir.txt/inside"_s, "x").section(u'/', 0, -2),
         DocumentError::Kind::unreadable},
    };
    const TextExtractionService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { service.extract(c.path, {}); }), c.kind);
    }
}

}  // namespace
