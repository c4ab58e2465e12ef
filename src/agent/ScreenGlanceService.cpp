/*
 * Takes one picture of a display on the main thread and recognises its text on the calling worker.
 * glance() hands beginCapture() to the main thread, waits for the image, then runs the recogniser
 * and ReadingOrder on it. Each side reports its end through finishMainPart() or
 * finishWorkerPart(), and endIfDone() clears the capturing flag once both have. Until then another
 * glance is turned away with captureFailed.
 */
#include "agent/ScreenGlanceService.h"

#include "agent/ReadingOrder.h"
#include "app/ScreenGlanceError.h"
#include "platform/ocr/TesseractTextRecognizer.h"
#include "platform/screen/X11ScreenCapturer.h"
#include "support/TextLimits.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

// One glance. The flag it set is cleared once both its main-thread part (the capture) and its worker
// part (recognition, or giving up) are over, so an abandoned capture still holds off the next glance
// until its windows are back. Main thread only.
struct ScreenGlanceService::Run {
    // True only for the glance that raised m_isCapturing. One turned away at the permission gate
    // or because another is running keeps it false, so its end cannot clear the other's flag.
    bool ownsFlag = false;
    bool mainDone = false;
    bool workerDone = false;
    // Lets the flag be cleared once per run, so a repeated call cannot lower it under a later
    // glance.
    bool ended = false;
};


ScreenGlanceService::ScreenGlanceService(QObject* parent)
    : ScreenGlanceService(std::make_shared<X11ScreenCapturer>(), std::make_shared<TesseractTextRecognizer>(), parent)
{
}

ScreenGlanceService::ScreenGlanceService(std::shared_ptr<ScreenCapturer> capturer,
                                         std::shared_ptr<TextRecognizer> recognizer, QObject* parent)
    : QObject(parent), m_capturer(std::move(capturer)), m_recognizer(std::move(recognizer))
{
}

ScreenGlanceService::~ScreenGlanceService() = default;

bool ScreenGlanceService::canCapture() const { return m_capturer->isSupported(); }

bool ScreenGlanceService::requestPermission()
{
    Log::permissions().info(u"Requesting screen recording permission (user-initiated glance)"_s);
    // Set before the answer is known and whatever it is: from now on beginCapture() reports
    // needsRelaunch when access is missing instead of asking again.
    setHasRequestedThisLaunch(true);
    return m_capturer->requestAccess();
}

void ScreenGlanceService::openScreenRecordingSettings() {}

QString ScreenGlanceService::glance(std::function<void()> onCaptured, std::stop_token token)
{
    auto run = std::make_shared<Run>();
    // The service may be destroyed while the worker waits or recognises. The worker therefore uses
    // its own reference to the recogniser, and `self` is looked at only in code that runs on the
    // main thread.
    const QPointer<ScreenGlanceService> self(this);
    const std::shared_ptr<TextRecognizer> recognizer = m_recognizer;
    // Posted rather than called directly, because the run and the flags belong to the main thread.
    const auto workerFinished = [self, run] {
        MainThread::post([self, run] {
            if (self)
                self->finishWorkerPart(run);
        });
    };

    QImage image;
    try {
        image = MainThread::await<QImage>(
            [self, run, onCaptured = std::move(onCaptured)](MainThread::Reply<QImage> reply) mutable {
                if (!self) {
                    reply.fail(std::make_exception_ptr(ScreenGlanceError::captureFailed()));
                    return;
                }
                self->beginCapture(run, std::move(onCaptured), std::move(reply));
            },
            token);
    } catch (...) {
        // The worker's part is over, but a capture may still be under way; in that case the flag
        // stays up until finishMainPart().
        workerFinished();
        throw;
    }

    QString text;
    try {
        // A recogniser failure is reported as captureFailed, while other exceptions, such as a
        // cancellation, pass through unchanged.
        text = ReadingOrder::text(recognizer->recognize(image, token));
    } catch (const TextRecognizer::Failure&) {
        workerFinished();
        throw ScreenGlanceError::captureFailed();
    } catch (...) {
        workerFinished();
        throw;
    }
    // Comes before the length check so that the flag is released whether the text is returned or
    // rejected. 39 characters are rejected, 40 are returned.
    workerFinished();
    if (TextLimits::characterCount(text) < minimumCharacters)
        throw ScreenGlanceError::noTextFound();
    return text;
}

// A template, so that the header need not name the reply type of MainThread.
template <typename Reply>
void ScreenGlanceService::beginCapture(const std::shared_ptr<Run>& run, std::function<void()> onCaptured, Reply reply)
{
    // Holds `reply` by reference and so may be used only while this function runs; the screenshot
    // callback keeps its own copy.
    const auto fail = [&reply](const ScreenGlanceError& error) { reply.fail(std::make_exception_ptr(error)); };

    // The permission gate: the system is asked once per launch; later glances only learn that a
    // relaunch is needed.
    if (!m_capturer->preflightAccess()) {
        if (m_hasRequestedThisLaunch)
            return fail(ScreenGlanceError::needsRelaunch());
        // Either answer ends this glance: a grant asks for a relaunch, a refusal reports the
        // missing permission.
        return fail(requestPermission() ? ScreenGlanceError::needsRelaunch() : ScreenGlanceError::permissionNeeded());
    }
    // Returns before ownsFlag is set, which leaves the running glance's flag alone.
    if (m_isCapturing)
        return fail(ScreenGlanceError::captureFailed());
    setIsCapturing(true);
    run->ownsFlag = true;
    Log::permissions().info(u"Screen glance capture (explicit user action)"_s);

    // For a capture that fails although preflight passed: the launch is remembered as blind, the
    // worker gets needsRelaunch, and the main part ends so that the flag can fall.
    const auto failBlind = [&](const QString& description) {
        Log::permissions().error(u"Screen capture failed after a passing preflight: %1"_s, description);
        setKnownBlindThisLaunch(true);
        fail(ScreenGlanceError::needsRelaunch());
        finishMainPart(run);
    };

    ShareableContent content;
    try {
        content = m_capturer->shareableContent();
    } catch (const ScreenCapturer::Failure& error) {
        return failBlind(error.description());
    }

    // An empty display list counts as blind too. Returning here also keeps front() below from
    // being called on an empty list.
    if (content.displays.empty()) {
        setKnownBlindThisLaunch(true);
        fail(ScreenGlanceError::needsRelaunch());
        return finishMainPart(run);
    }
    const quint32 mainID = m_capturer->mainDisplayID();
    const auto mainDisplay = std::find_if(content.displays.begin(), content.displays.end(),
                                          [mainID](const ScreenDisplay& d) { return d.displayID == mainID; });
    // Falls back to the first display when the main display's ID is not in the list.
    const ScreenDisplay display = mainDisplay != content.displays.end() ? *mainDisplay : content.displays.front();

    const std::vector<ApplicationWindow> windows = m_capturer->applicationWindows();
    // One window must meet all four conditions, so a full-screen window on another display or an
    // inactive space does not stop the glance.
    const bool hiddenByOwnWindow = std::any_of(windows.begin(), windows.end(), [&](const ApplicationWindow& w) {
        return w.visible && w.onActiveSpace && w.fullScreen && w.displayID == display.displayID;
    });
    if (hiddenByOwnWindow) {
        fail(ScreenGlanceError::hiddenByFullScreen());
        return finishMainPart(run);
    }

    std::vector<ScreenWindow> ownWindows;
    const qint64 ownProcess = QCoreApplication::applicationPid();
    std::copy_if(content.windows.begin(), content.windows.end(), std::back_inserter(ownWindows),
                 [ownProcess](const ScreenWindow& w) { return w.owningProcessID == ownProcess; });

    const QPointer<ScreenGlanceService> self(this);
    // Asks for twice the display's width and height: 1920 by 1080 gives 3840 by 2160.
    m_capturer->captureScreenshot(
        display, ownWindows, QSize(display.width * 2, display.height * 2),
        [self, run, onCaptured = std::move(onCaptured), reply](ScreenCapturer::Screenshot shot) {
            // The flags went with the service, so only the waiting worker has to be told.
            if (!self) {
                reply.fail(std::make_exception_ptr(ScreenGlanceError::captureFailed()));
                return;
            }
            if (shot.failure || shot.image.isNull()) {
                Log::permissions().error(u"Screen capture failed after a passing preflight: %1"_s,
                                         shot.failure.value_or(QString()));
                self->setKnownBlindThisLaunch(true);
                reply.fail(std::make_exception_ptr(ScreenGlanceError::needsRelaunch()));
                return self->finishMainPart(run);
            }
            // When the worker has stopped waiting, onCaptured is not run and the picture is
            // dropped, but the main part must still end below. Otherwise onCaptured runs before
            // the worker is given the image.
            if (!reply.waiterGone().stop_requested()) {
                if (onCaptured)
                    onCaptured();
                reply.resolve(std::move(shot.image));
            }
            self->finishMainPart(run);
        });
}

void ScreenGlanceService::finishMainPart(const std::shared_ptr<Run>& run)
{
    run->mainDone = true;
    endIfDone(run);
}

void ScreenGlanceService::finishWorkerPart(const std::shared_ptr<Run>& run)
{
    run->workerDone = true;
    endIfDone(run);
}

// The two parts may end in either order, and the later one clears the flag. After a cancelled wait
// the worker's part can end first, and the flag then stays up until the capture callback has run.
void ScreenGlanceService::endIfDone(const std::shared_ptr<Run>& run)
{
    if (!run->ownsFlag || !run->mainDone || !run->workerDone || run->ended)
        return;
    run->ended = true;
    setIsCapturing(false);
}

void ScreenGlanceService::setIsCapturing(bool value)
{
    if (m_isCapturing == value)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value. The two
    // setters below keep the same order.
    m_isCapturing = value;
    Q_EMIT isCapturingChanged(value);
}

void ScreenGlanceService::setHasRequestedThisLaunch(bool value)
{
    if (m_hasRequestedThisLaunch == value)
        return;
    m_hasRequestedThisLaunch = value;
    Q_EMIT hasRequestedThisLaunchChanged(value);
}

void ScreenGlanceService::setKnownBlindThisLaunch(bool value)
{
    if (m_knownBlindThisLaunch == value)
        return;
    m_knownBlindThisLaunch = value;
    Q_EMIT knownBlindThisLaunchChanged(value);
}
