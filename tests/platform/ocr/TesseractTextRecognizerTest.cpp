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
