#include "platform/ocr/TesseractTextRecognizer.h"

#include "support/Cancellation.h"

#include <QtGui/QFont>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Black text on white, one line per entry, the way a window shows it.
QImage page(const QStringList& lines, QSize size = QSize(1200, 500))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(60, 100 + int(i) * 120), lines[i]);
    return image;
}

TEST(TesseractTextRecognizer, ReadsEachLineWithItsBoxFromTheBottomLeft)
{
    TesseractTextRecognizer recognizer;
    const auto observations = recognizer.recognize(page({u"Quarterly report draft"_s, u"Second line: 42 items"_s}), {});

    ASSERT_EQ(observations.size(), 2u);
    EXPECT_EQ(observations[0].topCandidate, u"Quarterly report draft"_s);
    EXPECT_EQ(observations[1].topCandidate, u"Second line: 42 items"_s);
    for (const TextObservation& observation : observations) {
        const QRectF& box = observation.boundingBox;
        EXPECT_GT(box.x(), 0.0);
        EXPECT_LT(box.x(), 0.1);
        EXPECT_GT(box.width(), 0.2);
        EXPECT_GT(box.height(), 0.02);
        EXPECT_LT(box.bottom(), 1.0);
    }
    // The first line is nearer the top of the image, so its box is higher.
    EXPECT_GT(observations[0].boundingBox.center().y(), observations[1].boundingBox.center().y() + 0.1);
    EXPECT_NEAR(observations[0].boundingBox.center().y(), 1.0 - 90.0 / 500.0, 0.05);
}

// A window on a grey desktop as the screen glance captures it (at twice the screen's size): its
// frame is a one-pixel line, and each line of text starts right beside it, in a small font.
struct FramedCase {
    const char* name;
    QColor page;
    QColor frame;
    QColor ink;
    int pixelSize;
    int left;  // where the text starts in the window: the frame is its first column
};

QImage framedWindow(const FramedCase& c, const QStringList& lines)
{
    QImage screen(QSize(1024, 600), QImage::Format_RGB32);
    screen.fill(Qt::gray);
    QPainter painter(&screen);
    const QRect window(100, 100, 824, 400);
    painter.fillRect(window, c.page);
    painter.setPen(c.frame);
    painter.drawRect(window.adjusted(0, 0, -1, -1));
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(c.pixelSize);
    painter.setFont(font);
    painter.setPen(c.ink);
    const QFontMetrics metrics(font);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(window.topLeft() + QPoint(c.left, 4 + metrics.ascent() + int(i) * c.pixelSize * 2), lines[i]);
    painter.end();
    return screen.scaled(screen.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(TesseractTextRecognizer, ReadsTheFirstLetterBesideAWindowFrameAndSmallText)
{
    const QStringList lines{u"ERROR 4711 at the gate"_s, u"The backup finished late"_s};
    const std::vector<FramedCase> cases{
        {"light window, dark frame, 9 px text", Qt::white, QColor(60, 60, 60), Qt::black, 9, 1},
        {"light window, dark frame, 11 px text", Qt::white, QColor(60, 60, 60), Qt::black, 11, 1},
        {"light window, dark frame, 14 px text", Qt::white, QColor(60, 60, 60), Qt::black, 14, 1},
        {"light window, dark frame, 11 px text two pixels away", Qt::white, QColor(60, 60, 60), Qt::black, 11, 2},
        {"dark window, light frame, 11 px text", QColor(30, 30, 30), QColor(235, 235, 235), QColor(220, 220, 220), 11, 1},
    };
    TesseractTextRecognizer recognizer;
    for (const FramedCase& c : cases) {
        QStringList read;
        for (const TextObservation& observation : recognizer.recognize(framedWindow(c, lines), {})) {
            if (observation.topCandidate)
                read << *observation.topCandidate;
        }
        EXPECT_EQ(read.join(u" | "_s).toStdString(), lines.join(u" | "_s).toStdString()) << c.name;
    }
}

// Filled areas are not rules: light text on a dark bar across a light page is still read.
TEST(TesseractTextRecognizer, ReadsTextOnAFilledBar)
{
    QImage image(QSize(1200, 300), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 100, 1200, 60), QColor(40, 40, 40));
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(40, 141), u"Settings of the printer"_s);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(40, 240), u"Paper size and margins"_s);
    painter.end();

    QStringList read;
    for (const TextObservation& observation : TesseractTextRecognizer().recognize(image, {})) {
        if (observation.topCandidate)
            read << *observation.topCandidate;
    }
    EXPECT_EQ(read, (QStringList{u"Settings of the printer"_s, u"Paper size and margins"_s}));
}

TEST(TesseractTextRecognizer, ABlankImageHasNoText)
{
    TesseractTextRecognizer recognizer;
    for (const TextObservation& observation : recognizer.recognize(page({}), {}))
        EXPECT_EQ(observation.topCandidate, std::nullopt);
}

TEST(TesseractTextRecognizer, NoImageCannotBeRead)
{
    TesseractTextRecognizer recognizer;
    EXPECT_THROW(recognizer.recognize(QImage(), {}), TextRecognizer::Failure);
}

TEST(TesseractTextRecognizer, AStoppedRecognitionIsCancelled)
{
    TesseractTextRecognizer recognizer;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(recognizer.recognize(page({u"Some words"_s}), stop.get_token()), CancelledError);
}

}  // namespace

