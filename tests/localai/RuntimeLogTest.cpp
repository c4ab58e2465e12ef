// The runtime's own log: its output kept in a file of its own, started afresh and bounded, and its
// last line as a sentence may quote it.

#include "localai/RuntimeLog.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Each case feeds its chunks to a fresh log and compares the one line that comes out, so the cases
// cover both choosing the line (blank ones are passed over, an unfinished one counts) and cleaning
// it for a quote.
TEST(RuntimeLogTest, TheLastLineIsTheLastOneWithWordsCleanedAndCutForAQuote)
{
    // 300 characters. The expected text keeps the first 159, which are 31 times "word " plus a
    // final "word", so trimming removes nothing there; the ellipsis brings it to 160.
    const QString longWords = QString(u"word "_s).repeated(60);
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        // A null QString compares equal to an empty one, so the cases without words accept either.
        QString line;
    };
    const Case cases[] = {
        {"nothing written", {}, QString()},
        {"only blank lines", {"\n  \n\t\r\n"}, QString()},
        {"the last of several lines",
         {"time=1 level=INFO msg=starting\nError: listen tcp 127.0.0.1:11434: bind: address already in use\n"},
         u"Error: listen tcp 127.0.0.1:11434: bind: address already in use"_s},
        {"blank lines after it", {"level=ERROR failed\n\n   \n"}, u"level=ERROR failed"_s},
        {"a line without its line feed yet", {"first\nsecond, still arriving"}, u"second, still arriving"_s},
        {"a line split across chunks", {"first\nError: li", "sten tcp", " failed\n"}, u"Error: listen tcp failed"_s},
        {"carriage returns end lines", {"pulling 10%\rpulling 50%\r\n"}, u"pulling 50%"_s},
        {"terminal colours and control characters",
         {"\x1b[31mError:\x1b[0m bad\x07 thing\x01\tgone\n"}, u"Error: bad thing gone"_s},
        {"a direction override cannot reorder the quote", {"Error: \xe2\x80\xae" "evil\n"}, u"Error: evil"_s},
        {"invalid UTF-8 is replaced", {"Error: \xff here\n"}, u"Error: \ufffd here"_s},
        {"a long line is cut with an ellipsis", {longWords.toUtf8() + "\n"},
         longWords.left(159).trimmed() + u'\u2026'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Braces are needed: with parentheses this would declare a function named log.
        RuntimeLog log{QString()};
        // The line is read only after the last chunk, so "Error: li", "sten tcp" and " failed\n"
        // have to be joined into one line first.
        for (const QByteArray& chunk : c.chunks)
            log.append(chunk);
        EXPECT_EQ(log.lastLine(), c.line);
        // The ellipsis counts towards the limit too.
        EXPECT_LE(log.lastLine().size(), RuntimeLog::quotedCharactersKept);
    }
}

TEST(RuntimeLogTest, TheFileHoldsBothStreamsInOrderIsOwnerOnlyAndStartsAfreshEachTime)
{
    const TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"app.zaravel.Lumaret/local-ai-runtime.log"_s);
    // A file left from before, readable by others: emptied and narrowed.
    folder.write(u"app.zaravel.Lumaret/local-ai-runtime.log"_s, "the runtime before\n");
    // This makes the mode 0604, so the 0600 expected below can't simply be what the file had
    // before.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    {
        RuntimeLog log(path);
        log.append("time=1 level=INFO msg=starting\n");
        // One line in two chunks: the file must show them joined with nothing in between.
        log.append("Error: listen tcp 127.0.0.1:11434: ");
        log.append("bind: address already in use\n");
    }
    // Flushing is static and comes after the log object is gone; what that object was given must
    // still reach the file. The file is read only after a flush.
    RuntimeLog::flush();
    EXPECT_EQ(folder.read(u"app.zaravel.Lumaret/local-ai-runtime.log"_s),
              "time=1 level=INFO msg=starting\nError: listen tcp 127.0.0.1:11434: bind: address already in use\n");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second log on the same path: the exact comparison below fails if any text of the first
    // remains.
    RuntimeLog next(path);
    next.append("the next runtime\n");
    RuntimeLog::flush();
    EXPECT_EQ(folder.read(u"app.zaravel.Lumaret/local-ai-runtime.log"_s), "the next runtime\n");
}

// A runtime that talks without end keeps its log within the limit, and the file still ends with
// its last line.
TEST(RuntimeLogTest, AFileAtItsLimitKeepsTheNewestLinesFromTheStartOfALine)
{
    const TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"local-ai-runtime.log"_s);
    constexpr qint64 limit = 200;
    RuntimeLog log(path, limit);
    QByteArray written;
    // Ten lines of 17 bytes and forty of 18 make 890 bytes, over four times the limit, so old
    // lines have to go along the way.
    for (int i = 0; i < 50; ++i) {
        const QByteArray line = "request " + QByteArray::number(i) + " served\n";
        log.append(line);
        written += line;
    }
    // 520 bytes, of which the closing line takes 19.
    log.append(QByteArray(500, 'x') + "\nthe very last line\n");  // one chunk past the limit by itself
    RuntimeLog::flush();
    const QByteArray kept = folder.read(u"local-ai-runtime.log"_s);
    EXPECT_LE(kept.size(), limit);
    EXPECT_TRUE(kept.endsWith("the very last line\n")) << kept.toStdString();
    EXPECT_EQ(log.lastLine(), u"the very last line"_s);

    // The log must go on working after it was cut: the old last line and these two take 19 + 18 +
    // 18 = 55 bytes, well within 200, so all three must be there.
    log.append("request 50 served\nrequest 51 served\n");
    RuntimeLog::flush();
    const QByteArray after = folder.read(u"local-ai-runtime.log"_s);
    EXPECT_LE(after.size(), limit);
    EXPECT_TRUE(after.endsWith("the very last line\nrequest 50 served\nrequest 51 served\n")) << after.toStdString();
}

}  // namespace
