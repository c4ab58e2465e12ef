// The welcome window's last step on a real X server (the DISPLAY of its environment, with a window
// manager), for the window-manager tests: the application state with its real windows shows the
// welcome window; once that has the keyboard, the welcome is finished as "Start Chatting" finishes it,
// and "hello" is typed through XTest while the welcome closes and the main window opens: "he" at once,
// "llo" the moment the welcome window is hidden.
// Prints "welcome" once the welcome window has the keyboard, then "typed <the message field's text>"
// once the field holds all five letters or after a few seconds.
// Usage: welcome_child <data folder>

#include "app/SettingsRepository.h"
#include "appstate/AppState.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "platform/session/FakeDisplayActivitySource.h"
#include "platform/session/FakeSessionMonitor.h"
#include "store/LocalAppLockVault.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Task.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/shell/ShellWindowPort.h"
#include "voice/SilentSpeechSynthesizer.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

void say(const QString& line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// How long a step may take before it counts as hung, in milliseconds: starting the main window takes
// seconds on a busy machine; only a hang reaches it.
constexpr int hangLimit = 60000;

// Runs the event loop until `done` holds or `milliseconds` have passed; whether it holds.
template <typename Condition>
bool processUntil(Condition done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Types `text` (lower-case letters) as a person at the keyboard would, to whatever window has it.
void type(Display* display, const char* text)
{
    for (const char* letter = text; *letter; ++letter) {
        const KeyCode code = XKeysymToKeycode(display, KeySym(XK_a + (*letter - 'a')));
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
}

// Runs `onHide` once, when `window` is hidden.
class HideWatcher final : public QObject {
public:
    HideWatcher(QWidget& window, std::function<void()> onHide) : m_onHide(std::move(onHide))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_onHide)
            std::exchange(m_onHide, nullptr)();
        return false;
    }

private:
    std::function<void()> m_onHide;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: welcome_child <data folder>\n", stderr);
        return 2;
    }
    // The keychain is the process's own store in memory.
    Constants::setRunningUnitTests(true);
    QApplication application(argc, argv);
    Display* keyboard = XOpenDisplay(nullptr);
    if (!keyboard)
        return 3;

    ManualClock clock;
    ShellWindowPort windows;
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    int status = 0;
    {
        AppState::Dependencies deps;
        deps.windows = &windows;
        deps.defaults = defaults;
        deps.applicationSupport = QString::fromLocal8Bit(argv[1]);
        deps.clock = &clock;
        deps.isTestHost = false;
        deps.arguments = QStringList{u"Lumaret"_s};
        deps.appLock.vault = std::make_shared<LocalAppLockVault>();
        deps.appLock.authenticator = std::make_shared<FakeUserAuthenticator>();
        deps.appLock.session = std::make_unique<FakeSessionMonitor>();
        deps.appLock.displayActivity = std::make_unique<FakeDisplayActivitySource>();
        deps.makeNotificationCenter = [] { return std::make_unique<FakeNotificationCenter>(); };
        deps.makeGlobalHotKeys = [] { return std::make_unique<FakeGlobalHotKeys>(); };
        deps.makeSpeechSynthesizer = [] { return std::make_unique<SilentSpeechSynthesizer>(); };
        AppState state(std::move(deps));

        state.start();
        QWidget* welcome = windows.onboardingWindow();
        if (!welcome)
            return 4;
        if (!processUntil([&] { return QGuiApplication::focusWindow() == welcome->windowHandle(); }, hangLimit))
            return 5;
        say(u"welcome"_s);

        // Keys typed the moment the welcome window leaves the screen, while no window of the
        // application may have the keyboard, and keys typed right after "Start Chatting".
        HideWatcher hidden(*welcome, [keyboard] {
            QGuiApplication::sync();
            type(keyboard, "llo");
        });
        state.completeOnboarding();
        type(keyboard, "he");

        const auto field = [&]() -> ComposerTextView* {
            QMainWindow* window = windows.mainWindow();
            return window ? window->findChild<ComposerTextView*>() : nullptr;
        };
        processUntil([&] { return field() && field()->toPlainText().size() >= 5; }, hangLimit);
        say(u"typed "_s + (field() ? field()->toPlainText() : u"(no message field)"_s));
        windows.releaseWindows();
        status = 0;
    }
    Task::stopAllAndWait(std::chrono::seconds(2));
    XCloseDisplay(keyboard);
    return status;
}
