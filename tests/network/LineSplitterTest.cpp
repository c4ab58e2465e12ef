#include "network/EgressSession.h"
#include "network/LineSplitter.h"
#include "network/NetworkError.h"

#include <gtest/gtest.h>

namespace {

QList<QByteArray> splitWhole(const QByteArray& body, qsizetype maximum = LineSplitter::defaultMaximumLineLength)
{
    LineSplitter splitter(maximum);
    QList<QByteArray> lines = splitter.push(body);
    if (const auto last = splitter.finish())
        lines.append(*last);
    return lines;
}

// The body cut at each of `cuts` (ascending offsets).
QList<QByteArray> splitCut(const QByteArray& body, const std::vector<qsizetype>& cuts)
{
    LineSplitter splitter;
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        lines += splitter.push(QByteArrayView(body).sliced(from, cut - from));
        from = cut;
    }
    lines += splitter.push(QByteArrayView(body).sliced(from));
    if (const auto last = splitter.finish())
        lines.append(*last);
    return lines;
}

NetworkError::Kind refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const NetworkError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "nothing was refused";
    return NetworkError::Kind::transferFailed;
}

TEST(LineSplitterTest, TheLinesDoNotDependOnWhereTheBodyWasCut)
{
    const struct {
        QByteArray body;
        QList<QByteArray> lines;
    } cases[] = {
        {"data: one\n\ndata: two\r\n\r\n", {"data: one", "", "data: two", ""}},
        {"no line feed at the end", {"no line feed at the end"}},
        {"last line\r", {"last line"}},
        {"a\rb\nc\r\r\n", {"a\rb", "c\r"}},  // only the carriage return just before a line feed goes
        {"\n\n\r\n", {"", "", ""}},
        {"", {}},
        {"\r", {}},
        {"{\"done\":true}", {"{\"done\":true}"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitWhole(c.body), c.lines) << c.body.toStdString();
        // Every single cut, and the body byte by byte.
        for (qsizetype cut = 0; cut <= c.body.size(); ++cut)
            EXPECT_EQ(splitCut(c.body, {cut}), c.lines) << c.body.toStdString() << " cut at " << cut;
        std::vector<qsizetype> everyByte;
        for (qsizetype i = 1; i < c.body.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(splitCut(c.body, everyByte), c.lines) << c.body.toStdString();
        EXPECT_EQ(EgressSession::splitLines({c.body.left(3), c.body.mid(3)}), c.lines) << c.body.toStdString();
    }
}

TEST(LineSplitterTest, ALineMayGrowToTheMaximumAndNoFurther)
{
    constexpr qsizetype maximum = 16;
    const QByteArray longest(maximum, 'x');
    // A line of the maximum length passes, with or without a carriage return before its line feed,
    // and however it was cut; one byte more is refused.
    for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r\n"), QByteArray()}) {
        EXPECT_EQ(splitWhole(longest + end, maximum), QList<QByteArray>{longest});
        for (qsizetype cut = 0; cut <= maximum + end.size(); ++cut) {
            LineSplitter splitter(maximum);
            QList<QByteArray> lines = splitter.push(QByteArrayView(longest + end).first(cut));
            lines += splitter.push(QByteArrayView(longest + end).sliced(cut));
            if (const auto last = splitter.finish())
                lines.append(*last);
            EXPECT_EQ(lines, QList<QByteArray>{longest}) << cut;
        }
        EXPECT_EQ(refusal([&] { splitWhole(longest + 'x' + end, maximum); }), NetworkError::Kind::lineTooLong);
    }
    EXPECT_EQ(refusal([&] { EgressSession::splitLines({longest, "x\n"}, maximum); }), NetworkError::Kind::lineTooLong);
    EXPECT_EQ(NetworkError::make(NetworkError::Kind::lineTooLong).message(),
              QStringLiteral("The server sent a line longer than allowed."));
}

TEST(LineSplitterTest, ABodyWithoutLineFeedsIsRefusedBeforeItIsHeld)
{
    // 10 MB without a line feed, in the 16 KiB pieces a transfer hands over: the splitter never holds
    // more than the maximum, refuses the body once it cannot be a line, and takes nothing after.
    constexpr qsizetype maximum = 65'536;
    const QByteArray piece(16 * 1024, 'x');
    LineSplitter splitter(maximum);
    qsizetype taken = 0;
    qsizetype mostHeld = 0;
    bool refused = false;
    while (taken < 10'000'000 && !refused) {
        try {
            EXPECT_TRUE(splitter.push(piece).isEmpty());
            taken += piece.size();
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.kind(), NetworkError::Kind::lineTooLong);
            refused = true;
        }
        mostHeld = std::max(mostHeld, splitter.pendingSize());
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(taken, maximum);
    EXPECT_LE(mostHeld, maximum);
    EXPECT_EQ(splitter.pendingSize(), 0);
    EXPECT_EQ(refusal([&] { splitter.push("\n"); }), NetworkError::Kind::lineTooLong);
}

}  // namespace
