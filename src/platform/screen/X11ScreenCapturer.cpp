/*
 * Treats the application's QScreens as the capturable displays and takes pictures through
 * QScreen::grabWindow. A display ID is the screen's place in Qt's list plus one, so the two
 * helpers below translate both ways, and 0 never names a screen. Windows to leave out are hidden
 * first, and the picture follows from a timer, so captureScreenshot usually returns before there
 * is a result.
 */
#include "platform/screen/X11ScreenCapturer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Gives nothing for a null screen or one that is no longer listed. The ID is a position and not a
// lasting identity: when the first of two screens goes, the second changes from 2 to 1.
std::optional<quint32> displayIDOf(const QScreen* screen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The cast only satisfies the list's element type; the screen is compared by address and not
    // changed.
    const qsizetype index = screens.indexOf(const_cast<QScreen*>(screen));
    if (!screen || index < 0)
        return std::nullopt;
    return quint32(index + 1);
}

QScreen* screenWithID(quint32 displayID)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Zero has to be refused here, because the subtraction below would turn it into index -1. With
    // two screens, 1 and 2 pass and 3 gives null.
    if (displayID == 0 || displayID > quint32(screens.size()))
        return nullptr;
    return screens.at(qsizetype(displayID) - 1);
}

}  // namespace

X11ScreenCapturer::X11ScreenCapturer(std::chrono::milliseconds settleTime) : m_settleTime(settleTime) {}

bool X11ScreenCapturer::isSupported() const
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == u"xcb"_s;
}

quint32 X11ScreenCapturer::mainDisplayID()
{
    if (!isSupported())
        return 0;
    // Without a primary screen the answer is 0, which screenWithID refuses.
    return displayIDOf(QGuiApplication::primaryScreen()).value_or(0);
}

ShareableContent X11ScreenCapturer::shareableContent()
{
    if (!isSupported())
        throw Failure(u"There is no X11 display to capture."_s);
    ShareableContent content;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect geometry = screens.at(i)->geometry();
        // The ID must be numbered as in displayIDOf and screenWithID, since captureScreenshot gets
        // it back and looks the screen up by it.
        content.displays.push_back(ScreenDisplay{quint32(i + 1), geometry.width(), geometry.height()});
    }
    // Only this application's windows are known by owner; nothing else needs to be left out.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            content.windows.push_back(ScreenWindow{quint64(window->winId()), QCoreApplication::applicationPid()});
    }
    return content;
}

std::vector<ApplicationWindow> X11ScreenCapturer::applicationWindows()
{
    std::vector<ApplicationWindow> windows;
    if (!isSupported())
        return windows;
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        // The second field is onActiveSpace, which is set for every window here; only visibility,
        // full screen and display are read from Qt.
        windows.push_back(ApplicationWindow{window->isVisible(), true,
                                            window->windowStates().testFlag(Qt::WindowFullScreen),
                                            displayIDOf(window->screen())});
    }
    return windows;
}

void X11ScreenCapturer::captureScreenshot(const ScreenDisplay& display, const std::vector<ScreenWindow>& excluded,
                                          QSize size, std::function<void(Screenshot)> done)
{
    // This failure is reported before any window is hidden, and `done` runs inside the call, so
    // callers must be ready for an answer before captureScreenshot returns.
    if (!isSupported() || !screenWithID(display.displayID)) {
        done(Screenshot{QImage(), u"The display is not there any more."_s});
        return;
    }
    // Our windows step aside for the picture and come back right after it.
    std::vector<QPointer<QWindow>> hidden;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const bool leaveOut = std::any_of(excluded.begin(), excluded.end(), [window](const ScreenWindow& w) {
            return w.windowID == quint64(window->winId());
        });
        // Only windows visible now are remembered, so one that was already hidden isn't shown by
        // the restore step.
        if (leaveOut && window->isVisible()) {
            hidden.emplace_back(window);
            window->setVisible(false);
        }
    }
    const quint32 displayID = display.displayID;
    // The lambda holds copies and nothing of this object, so the capturer may be gone when the
    // timer fires. The application object is the context: the picture is taken in its thread, and
    // not at all once it is destroyed.
    QTimer::singleShot(m_settleTime, QCoreApplication::instance(),
                       [displayID, size, hidden = std::move(hidden), done = std::move(done)] {
        Screenshot result;
        // The screen is looked up again by ID because it may have been removed during the settle
        // time; a pointer kept from before could dangle.
        if (QScreen* screen = screenWithID(displayID)) {
            const QPixmap picture = screen->grabWindow(0);
            if (!picture.isNull())
                result.image = picture.toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Runs whether or not the grab worked, and before `done`, so the callback finds the
        // windows back. QPointer turns null for a window destroyed meanwhile, which is then
        // skipped.
        for (const QPointer<QWindow>& window : hidden) {
            if (window)
                window->setVisible(true);
        }
        // Covers a missing screen, an empty grab and an empty `size`, since scaling to an empty
        // size gives a null image.
        if (result.image.isNull())
            result.failure = u"The display could not be read."_s;
        done(std::move(result));
    });
}
