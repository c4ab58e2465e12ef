/*
 * Runs ScreenGlanceService against a fake screen capturer and a fake text recogniser, and checks
 * what a glance returns, what it asks of the two, and how its state changes. Each glance runs on a
 * worker while the test stays on the main thread, where the service calls back and where its state
 * settles once posted events are processed. A glance ends in text or in a ScreenGlanceError, and
 * both are held in one Result so that a single comparison covers either outcome. The last test
 * swaps in the real Tesseract recogniser and a painted picture.
 */
#include "DesktopPrinters.h"
#include "WorkerCall.h"

#include "agent/ScreenGlanceService.h"
#include "app/ScreenGlanceError.h"
#include "platform/ocr/FakeTextRecognizer.h"
#include "platform/ocr/TesseractTextRecognizer.h"
#include "platform/screen/FakeScreenCapturer.h"
#include "support/Cancellation.h"
#include "support/MainThread.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

using Result = std::variant<QString, ScreenGlanceError>;

// Exactly the least length that counts as text, so that chopping one character gives 39 and falls
// short.
const QString fortyCharacters = u"The quick brown fox jumps over a lazy do"_s;  // 40

// Gives each text a line of its own, the first one highest.
std::vector<TextObservation> lines(const QStringList& texts)
{
    std::vector<TextObservation> observations;
    // The vertical axis points up, so the centres step down by 0.1 from one text to the next. That
    // is far more than the gap within which boxes share a line, so the order of the list is the
    // order of the result.
    for (qsizetype i = 0; i < texts.size(); ++i)
        observations.push_back(TextObservation{QRectF(0.1, 0.9 - 0.1 * double(i), 0.5, 0.03), texts[i]});
    return observations;
}

// Holds a service whose fakes are set up for a glance that succeeds; a test changes only what it
// is about.
class ScreenGlance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ownProcess = QCoreApplication::applicationPid();
        // Windows 10 and 13 belong to this process, 11 to another one, and 12 has no known owner,
        // which covers the three cases the exclusion has to tell apart.
        capturer->setContent(ShareableContent{{ScreenDisplay{1, 1440, 900}},
                                              {ScreenWindow{10, ownProcess}, ScreenWindow{11, ownProcess + 1},
                                               ScreenWindow{12, std::nullopt}, ScreenWindow{13, ownProcess}}});
        // Deliberately unlike the size the service asks for, so a test can tell that the
        // recogniser got this very picture.
        capturer->setScreenshot(QImage(16, 10, QImage::Format_RGB32));
        // Together 45 characters without the line break, above the 40 that a glance needs to count
        // as text.
        recognizer->setObservations(lines({u"First line of the page"_s, u"and a second line of it"_s}));
    }

    // Waits for the glance and turns a ScreenGlanceError into a value. Any other exception, such
    // as CancelledError, still leaves this function.
    Result glance(std::function<void()> onCaptured = {}, std::stop_token token = {})
    {
        try {
            return DesktopTest::onWorker([&] { return service.glance(onCaptured, token); });
        } catch (const ScreenGlanceError& error) {
            return error;
        }
    }
    // Starts a glance without waiting for it, so the test can act while it is under way. The
    // lambda copies the token and the callback because the parameters are gone once this returns;
    // it keeps only a pointer to the fixture, which must outlive the pending glance.
    std::unique_ptr<DesktopTest::Pending<Result>> startGlance(std::stop_token token = {},
                                                              std::function<void()> onCaptured = {})
    {
        // The return type is spelled out because the two return statements have different types,
        // and a lambda could not deduce one from them.
        return std::make_unique<DesktopTest::Pending<Result>>([this, token, onCaptured]() -> Result {
            try {
                return service.glance(onCaptured, token);
            } catch (const ScreenGlanceError& error) {
                return error;
            }
        });
    }
    // Lets posted main-thread work run, as the event loop would after a glance returned.
    void settle() { QCoreApplication::processEvents(); }

    qint64 ownProcess = 0;
    std::shared_ptr<FakeScreenCapturer> capturer = std::make_shared<FakeScreenCapturer>();
    std::shared_ptr<FakeTextRecognizer> recognizer = std::make_shared<FakeTextRecognizer>();
    // Declared after the fakes it is built from and before the spy that takes its address. Members
    // are initialised in this order, so moving one would use another before it exists.
    ScreenGlanceService service{capturer, recognizer};
    QSignalSpy capturing{&service, &ScreenGlanceService::isCapturingChanged};
};

TEST_F(ScreenGlance, ReadsTheMainDisplayWithoutOurWindows)
{
    EXPECT_EQ(glance(), Result(u"First line of the page\nand a second line of it"_s));
    // The end of capturing reaches the service's state through work posted to the main thread, so
    // the checks of state and signals below come after it.
    settle();

    ASSERT_EQ(capturer->requests().size(), 1u);
    const auto& request = capturer->requests()[0];
    EXPECT_EQ(request.display.displayID, 1u);
    // Twice the display's 1440 by 900.
    EXPECT_EQ(request.size, QSize(2880, 1800));
    std::vector<quint64> excluded;
    for (const ScreenWindow& window : request.excluded)
        excluded.push_back(window.windowID);
    // A window without a known owner stays in the picture, as does that of another process.
    EXPECT_EQ(excluded, (std::vector<quint64>{10, 13}));
    EXPECT_EQ(recognizer->lastImage().size(), QSize(16, 10));
    EXPECT_FALSE(service.isCapturing());
    // One change to true and one back to false, with no repeats.
    ASSERT_EQ(capturing.size(), 2);
    EXPECT_EQ(capturing[0][0].toBool(), true);
    EXPECT_EQ(capturing[1][0].toBool(), false);
}

TEST_F(ScreenGlance, OnCapturedRunsOnTheMainThreadBeforeRecognition)
{
    // Atomic because the callback writes on the main thread while the recognition hook reads from
    // wherever the recogniser runs.
    std::atomic<int> runs = 0;
    std::atomic<bool> onMainThread = false;
    std::atomic<bool> ranBeforeRecognition = false;
    recognizer->setDuringRecognition([&] { ranBeforeRecognition = runs.load() == 1; });
    glance([&] {
        ++runs;
        onMainThread = MainThread::isCurrent();
    });
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onMainThread.load());
    EXPECT_TRUE(ranBeforeRecognition.load());

    // A null image stands for a failed screenshot. The callback must not run then, so the count
    // stays at 1.
    capturer->setScreenshot(QImage(), u"no picture"_s);
    glance([&] { ++runs; });
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ScreenGlance, WithoutPermissionTheSystemIsAskedOncePerLaunch)
{
    struct Row {
        bool systemAnswer;
        ScreenGlanceError first;
    };
    // Even a yes from the system does not let this launch capture: it leads to needsRelaunch,
    // while a no leads to permissionNeeded.
    const Row rows[] = {{false, ScreenGlanceError::permissionNeeded()}, {true, ScreenGlanceError::needsRelaunch()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.systemAnswer);
        auto blocked = std::make_shared<FakeScreenCapturer>();
        blocked->setPreflight(false);
        blocked->setRequestAnswer(row.systemAnswer);
        // A new service for each row, because the note that the system was asked lives in the
        // service and would carry over.
        ScreenGlanceService fresh(blocked, recognizer);
        QSignalSpy freshCapturing(&fresh, &ScreenGlanceService::isCapturingChanged);
        const auto attempt = [&]() -> Result {
            try {
                return DesktopTest::onWorker([&] { return fresh.glance({}, {}); });
            } catch (const ScreenGlanceError& error) {
                return error;
            }
        };

        EXPECT_EQ(attempt(), Result(row.first));
        EXPECT_TRUE(fresh.hasRequestedThisLaunch());
        // The second attempt gives the same error whatever the system answered, and the count
        // below shows that it did not ask again.
        EXPECT_EQ(attempt(), Result(ScreenGlanceError::needsRelaunch()));
        EXPECT_EQ(blocked->requestAccessCount(), 1);
        // Without permission the glance stops before any screenshot is requested, and so capturing
        // never begins.
        EXPECT_TRUE(blocked->requests().empty());
        EXPECT_EQ(freshCapturing.size(), 0);
    }
}

TEST_F(ScreenGlance, ARequestFromTheSettingsCountsForTheLaunch)
{
    capturer->setPreflight(false);
    EXPECT_FALSE(service.requestPermission());
    // The request above used up the one question of this launch, so the glance reports
    // needsRelaunch and not permissionNeeded, and the count stays at 1.
    EXPECT_EQ(glance(), Result(ScreenGlanceError::needsRelaunch()));
    EXPECT_EQ(capturer->requestAccessCount(), 1);
}

TEST_F(ScreenGlance, ABlindCaptureNeedsARelaunchAndIsRemembered)
{
    // Each row breaks one step of a capture that would otherwise work.
    struct Row {
        const char* what;
        std::function<void(FakeScreenCapturer&)> arrange;
    };
    const Row rows[] = {
        {"listing fails", [](FakeScreenCapturer& c) { c.setContentFailure(u"refused"_s); }},
        {"no display", [](FakeScreenCapturer& c) { c.setContent(ShareableContent{}); }},
        {"screenshot fails", [](FakeScreenCapturer& c) { c.setScreenshot(QImage(), u"refused"_s); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto blind = std::make_shared<FakeScreenCapturer>();
        blind->setContent(ShareableContent{{ScreenDisplay{1, 800, 600}}, {}});
        blind->setScreenshot(QImage(4, 4, QImage::Format_RGB32));
        ScreenGlanceService fresh(blind, recognizer);
        // Has to follow the working setup above, which would otherwise overwrite the failure.
        row.arrange(*blind);
        const auto attempt = [&]() -> Result {
            try {
                return DesktopTest::onWorker([&] { return fresh.glance({}, {}); });
            } catch (const ScreenGlanceError& error) {
                return error;
            }
        };

        EXPECT_EQ(attempt(), Result(ScreenGlanceError::needsRelaunch()));
        settle();
        EXPECT_TRUE(fresh.knownBlindThisLaunch());
        EXPECT_FALSE(fresh.isCapturing());

        // The next glance tries again.
        blind->setContentFailure(std::nullopt);
        // Content and screenshot are restored in every row, whichever of them the row had broken.
        blind->setContent(ShareableContent{{ScreenDisplay{1, 800, 600}}, {}});
        blind->setScreenshot(QImage(4, 4, QImage::Format_RGB32));
        EXPECT_TRUE(std::holds_alternative<QString>(attempt()));
        // A later success does not clear the mark; it lasts as long as the service.
        EXPECT_TRUE(fresh.knownBlindThisLaunch());
    }
}

TEST_F(ScreenGlance, TheMainDisplayOrElseTheFirstListed)
{
    // The main display is listed second, so simply taking the first would give 5 and not 7.
    capturer->setContent(ShareableContent{{ScreenDisplay{5, 1000, 700}, ScreenDisplay{7, 1920, 1080}}, {}});
    capturer->setMainDisplayID(7);
    glance();
    // No listed display has this number, so the glance falls back to the first one, 5.
    capturer->setMainDisplayID(9);
    glance();
    ASSERT_EQ(capturer->requests().size(), 2u);
    EXPECT_EQ(capturer->requests()[0].display.displayID, 7u);
    EXPECT_EQ(capturer->requests()[0].size, QSize(3840, 2160));
    EXPECT_EQ(capturer->requests()[1].display.displayID, 5u);
}

TEST_F(ScreenGlance, OnlyOurFullScreenWindowOnTheCapturedDisplayBlocksIt)
{
    struct Row {
        ApplicationWindow window;
        bool blocks;
    };
    // The first row has everything that blocks, and each row after it changes one value. The
    // captured display is 1, from the fixture.
    const Row rows[] = {
        {{true, true, true, 1u}, true},
        {{false, true, true, 1u}, false},         // hidden
        {{true, false, true, 1u}, false},         // on another virtual desktop
        {{true, true, false, 1u}, false},         // not full screen
        {{true, true, true, 2u}, false},          // on another display
        {{true, true, true, std::nullopt}, false},  // on no known display
    };
    for (const Row& row : rows) {
        // A harmless window comes first, so the service has to look past it to find the one that
        // blocks.
        capturer->setApplicationWindows({ApplicationWindow{true, true, false, 1u}, row.window});
        const Result result = glance();
        settle();
        if (row.blocks)
            EXPECT_EQ(result, Result(ScreenGlanceError::hiddenByFullScreen()));
        else
            EXPECT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_FALSE(service.isCapturing());
    }
}

TEST_F(ScreenGlance, TooLittleTextIsNoText)
{
    struct Row {
        QStringList texts;
        bool found;
    };
    // Each pair is an e and a combining accent, seen as one character. Counting code units would
    // give 78 and wrongly accept it; counted as characters it is 39, and the "!" added below makes
    // 40.
    const QString decomposed = QString(u"e\u0301"_s).repeated(39);  // 39 characters, 78 code units
    // Blank space at the ends does not count: three spaces, 39 characters and a line break are 43
    // in all but 39 once trimmed.
    const Row rows[] = {
        {{fortyCharacters}, true},
        {{fortyCharacters.chopped(1)}, false},
        {{u"   "_s + fortyCharacters.chopped(1) + u"\n"_s}, false},
        {{decomposed}, false},
        {{decomposed + u"!"_s}, true},
        {{u" \n "_s, u"\t"_s}, false},
        {{}, false},
    };
    for (const Row& row : rows) {
        recognizer->setObservations(lines(row.texts));
        const Result result = glance();
        if (row.found)
            EXPECT_TRUE(std::holds_alternative<QString>(result)) << row.texts.join(u'|').toStdString();
        else
            EXPECT_EQ(result, Result(ScreenGlanceError::noTextFound())) << row.texts.join(u'|').toStdString();
    }
}

TEST_F(ScreenGlance, UnreadableImageIsCaptureFailed)
{
    recognizer->setFails(true);
    // The picture came in and only reading it failed, so this is neither a permission problem nor
    // a reason to mark the launch as blind.
    EXPECT_EQ(glance(), Result(ScreenGlanceError::captureFailed()));
    settle();
    EXPECT_FALSE(service.isCapturing());
    EXPECT_FALSE(service.knownBlindThisLaunch());
}

TEST_F(ScreenGlance, ASecondGlanceWhileTheFirstWaitsForItsPictureFails)
{
    capturer->setHoldsScreenshots(true);
    auto first = startGlance();
    // The second glance may start only once the first is known to be waiting for its picture;
    // otherwise either of them could be the one that is turned away.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return capturer->heldCount() == 1; }));

    // Fails at once instead of queueing, and leaves the first glance's capture running.
    EXPECT_EQ(glance(), Result(ScreenGlanceError::captureFailed()));
    EXPECT_TRUE(service.isCapturing());

    capturer->releaseScreenshot();
    EXPECT_TRUE(std::holds_alternative<QString>(first->result()));
    settle();
    EXPECT_FALSE(service.isCapturing());
}

TEST_F(ScreenGlance, StoppingWhileTheScreenIsCapturedEndsOnceThePictureIsIn)
{
    capturer->setHoldsScreenshots(true);
    std::stop_source stop;
    std::atomic<int> captured = 0;
    auto pending = startGlance(stop.get_token(), [&] { ++captured; });
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return capturer->heldCount() == 1; }));

    stop.request_stop();
    // The caller is let go while the picture is still held back; it does not have to wait for the
    // capture to end.
    EXPECT_THROW(pending->result(), CancelledError);
    settle();
    // Our windows are still out of the way until the picture is in: no new glance may start.
    EXPECT_TRUE(service.isCapturing());

    capturer->releaseScreenshot();
    settle();
    EXPECT_FALSE(service.isCapturing());
    // The late picture only ends the capture: it neither runs the callback nor reaches the
    // recogniser.
    EXPECT_EQ(captured.load(), 0);
    EXPECT_EQ(recognizer->callCount(), 0);
}

// The real recogniser over a capture of a screen (taken at twice its size, as the X11 capture
// does): two windows whose frames run right beside their lines of small text. Every line is read
// whole, first letters included.
TEST(ScreenGlanceText, ReadsEveryLetterOfSmallTextBesideAWindowFrame)
{
    const QSize screen(800, 450);
    QImage picture(screen, QImage::Format_RGB32);
    picture.fill(QColor(110, 120, 130));
    QPainter painter(&picture);
    const QRect editor(40, 30, 420, 170);
    const QRect dialog(300, 250, 420, 150);
    for (const QRect& window : {editor, dialog}) {
        painter.fillRect(window, Qt::white);
        painter.setPen(QColor(70, 70, 70));
        // An outline drawn with a thin pen extends one pixel beyond its rectangle to the right and
        // below, so the rectangle is shrunk to keep the frame on the white area.
        painter.drawRect(window.adjusted(0, 0, -1, -1));
    }
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The point is the left end of the baseline. The frame's left line is at x 40 and the text
    // starts at 41, so the first letter all but touches it.
    painter.drawText(editor.topLeft() + QPoint(1, 20), u"ERROR 4711 at the gate"_s);
    painter.drawText(editor.topLeft() + QPoint(1, 42), u"The backup finished late"_s);
    font.setPixelSize(9);
    // The painter keeps its own copy of the font, so the smaller size takes effect only when it is
    // set again.
    painter.setFont(font);
    painter.drawText(dialog.topLeft() + QPoint(2, 16), u"Warning: the disk is nearly full"_s);
    painter.drawText(dialog.topLeft() + QPoint(2, 34), u"Removed 12 old snapshots"_s);
    // Painting has to end before the picture is scaled below.
    painter.end();

    auto capturer = std::make_shared<FakeScreenCapturer>();
    capturer->setContent(ShareableContent{{ScreenDisplay{1, screen.width(), screen.height()}}, {}});
    // The fake returns this picture whatever size is asked for, so it is scaled here to the 1600
    // by 900 that the last check expects in the request.
    capturer->setScreenshot(picture.scaled(screen * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    ScreenGlanceService service(capturer, std::make_shared<TesseractTextRecognizer>());

    const QString text = DesktopTest::onWorker([&] { return service.glance({}, {}); });
    const QStringList lines = text.split(u'\n');
    // Each text must match a whole line, so a lost first letter or a piece of the frame read as a
    // character fails the check. The order of the lines is not tested.
    for (const QString& expected : {u"ERROR 4711 at the gate"_s, u"The backup finished late"_s,
                                    u"Warning: the disk is nearly full"_s, u"Removed 12 old snapshots"_s})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << " in:\n" << text.toStdString();
    ASSERT_EQ(capturer->requests().size(), 1u);
    EXPECT_EQ(capturer->requests()[0].size, screen * 2);
}

}  // namespace
