#include "platform/ocr/TesseractTextRecognizer.h"

#include "support/Cancellation.h"

#include <QtGui/QFont>
#include <QtGui/QLinearGradient>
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

// A terminal window in a small font as the screen glance captures it: a screen at 96 dots per inch,
// its picture doubled. Its lower-case letters are about 10 pixels high there, too few for the engine
// to tell apart, most of all in light text on a dark window.
struct SmallTextCase {
    const char* name;
    QColor desktop;
    QString family;
    double points;
    QColor page;
    QColor ink;
};

QImage smallTextScreen(const SmallTextCase& c, const QStringList& lines)
{
    QImage screen(QSize(683, 384), QImage::Format_RGB32);
    const int dotsPerMeter = qRound(96 / 0.0254);
    screen.setDotsPerMeterX(dotsPerMeter);
    screen.setDotsPerMeterY(dotsPerMeter);
    screen.fill(c.desktop);
    QPainter painter(&screen);
    // The window: a title bar, a one-pixel frame, and the text two pixels inside it.
    const QRect window(50, 50, 486, 184);
    const QRect titleBar(window.topLeft(), QSize(window.width(), 19));
    QLinearGradient shade(titleBar.topLeft(), titleBar.bottomLeft());
    shade.setColorAt(0, QColor(0xa8, 0xc0, 0xe0));
    shade.setColorAt(1, QColor(0x60, 0x88, 0xc0));
    painter.fillRect(titleBar, shade);
    QFont titleFont(u"DejaVu Sans"_s);
    titleFont.setPointSizeF(7);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    painter.drawText(titleBar, Qt::AlignCenter, u"sh"_s);
    const QRect content = window.adjusted(0, titleBar.height(), 0, 0);
    painter.fillRect(content, c.page);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawRect(window.adjusted(0, 0, -1, -1));

    QFont font(c.family);
    font.setPointSizeF(c.points);
    painter.setFont(font);
    painter.setPen(c.ink);
    const QFontMetrics metrics(font, &screen);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(content.topLeft() + QPoint(3, 2 + metrics.ascent() + int(i) * metrics.lineSpacing()), lines[i]);
    painter.end();
    return screen.scaled(screen.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(TesseractTextRecognizer, ReadsSmallTextOfAScreen)
{
    const QStringList lines{u"The backup finished at 14:32 with 3 errors"_s,
                            u"Reading configuration from /etc/hosts"_s,
                            u"Connection refused by the remote host"_s,
                            u"Press any key to continue or wait"_s};
    const QColor desktop(128, 128, 128);
    const QColor light = Qt::white;
    const QColor dark(24, 24, 24);
    const QColor pale(230, 230, 230);
    const QString mono = u"DejaVu Sans Mono"_s;
    const QString sans = u"DejaVu Sans"_s;
    const std::vector<SmallTextCase> cases{
        {"7 pt monospace, light on dark", desktop, mono, 7, dark, pale},
        {"8 pt monospace, light on dark", desktop, mono, 8, dark, pale},
        {"7 pt monospace, dark on light", desktop, mono, 7, light, Qt::black},
        {"8 pt sans, dark on light", desktop, sans, 8, light, Qt::black},
        {"8 pt sans, light on dark", desktop, sans, 8, dark, pale},
    };
    TesseractTextRecognizer recognizer;
    for (const SmallTextCase& c : cases) {
        QStringList read;
        for (const TextObservation& observation : recognizer.recognize(smallTextScreen(c, lines), {})) {
            if (observation.topCandidate)
                read << *observation.topCandidate;
        }
        EXPECT_EQ(read.join(u" | "_s).toStdString(), lines.join(u" | "_s).toStdString()) << c.name;
    }
}

// A window on a desktop of the opposite shade, in normal and in small text: a light window on a
// pure-black desktop, which is most of the screen, and a dark window on a pure-white one. Each line
// of the window is read whole and in order. (The shading of the title bar may be read as a stray
// mark or two; it is not the window's text.)
TEST(TesseractTextRecognizer, ReadsAWindowOnADesktopOfTheOppositeShade)
{
    const QStringList lines{u"The backup finished at 14:32 with 3 errors"_s,
                            u"Reading configuration from /etc/hosts"_s,
                            u"Connection refused by the remote host"_s,
                            u"Press any key to continue or wait"_s};
    const QColor black = Qt::black;
    const QColor white = Qt::white;
    const QColor dark(24, 24, 24);
    const QColor pale(230, 230, 230);
    const QString mono = u"DejaVu Sans Mono"_s;
    const QString sans = u"DejaVu Sans"_s;
    const std::vector<SmallTextCase> cases{
        {"10 pt sans, light window on black", black, sans, 10, white, black},
        {"8 pt sans, light window on black", black, sans, 8, white, black},
        {"7 pt sans, light window on black", black, sans, 7, white, black},
        {"7 pt monospace, light window on black", black, mono, 7, white, black},
        {"10 pt sans, dark window on white", white, sans, 10, dark, pale},
        {"7 pt monospace, dark window on white", white, mono, 7, dark, pale},
    };
    TesseractTextRecognizer recognizer;
    for (const SmallTextCase& c : cases) {
        QStringList read;
        QStringList windowLines;
        for (const TextObservation& observation : recognizer.recognize(smallTextScreen(c, lines), {})) {
            if (!observation.topCandidate)
                continue;
            read << *observation.topCandidate;
            if (lines.contains(*observation.topCandidate))
                windowLines << *observation.topCandidate;
        }
        EXPECT_EQ(windowLines.join(u" | "_s).toStdString(), lines.join(u" | "_s).toStdString())
            << c.name << ", read: " << read.join(u" | "_s).toStdString();
    }
}

// Light text right on a black desktop (the names under its icons) is read too, beside a light
// window.
TEST(TesseractTextRecognizer, ReadsLabelsOnABlackDesktopBesideALightWindow)
{
    QImage screen(QSize(683, 384), QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter painter(&screen);
    const QRect window(200, 60, 440, 120);
    painter.fillRect(window, Qt::white);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(window.topLeft() + QPoint(8, 24), u"Connection refused by the remote host"_s);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(20, 340), u"Holiday photos"_s);
    painter.drawText(QPoint(20, 370), u"Tax return 2025"_s);
    painter.end();

    QStringList read;
    for (const TextObservation& observation :
         TesseractTextRecognizer().recognize(screen.scaled(screen.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), {})) {
        if (observation.topCandidate)
            read << *observation.topCandidate;
    }
    for (const QString& expected : {u"Connection refused by the remote host"_s, u"Holiday photos"_s, u"Tax return 2025"_s})
        EXPECT_TRUE(read.contains(expected)) << expected.toStdString() << " in: " << read.join(u" | "_s).toStdString();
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

