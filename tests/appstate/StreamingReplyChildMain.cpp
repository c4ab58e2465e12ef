// The application state as the application builds it, over a data folder on disk, sending one
// message to a model server and then waiting to be ended: killed, or by a termination signal that
// goes the application's own way (the event loop ends, the termination steps run). Time runs on a
// manual clock that the test moves through the standard input ("advance <milliseconds>").
//
// Further commands: "full" makes every later write of the process to a file fail as on a full disk
// (a file size limit of one byte: the system refuses the writes with EFBIG), "space" lifts it again;
// "answer <n>" queues the answer to the next question (-1: closed without an answer), and "quit"
// asks to quit as the Quit commands do.
//
// It writes lines on its standard output: "reply <message id> <conversation id>" once the message
// is sent, "streaming" once the reply's first text came in, "written <text>" after each write of
// the reply's text (and after the save that may come with it), "delivered" once the reply ended
// (after its save), "done <command>" after each command, "asked <title>|<text>|<buttons, joined by
// commas>" for each question a quit asked, "kept open" when the quit was declined, and "ended"
// after the termination steps.
//
// With "--shell" it is the application itself, on the offscreen platform: its shell (the windows,
// the command menus, the tray menu, Ctrl+Q) over the same state, with hot keys in memory. The
// questions are real message boxes, answered as a person answers them. Its commands run one at a
// time from the event loop, so that one that opens a question waits inside it while later commands
// go on: "key ctrl+q" and "key escape" type into the window that has the keyboard, "click <button>"
// clicks a button of the modal window in front, "close" closes that window as its close button
// does, "tray quit" chooses the tray menu's Quit, "hotkey" presses the chat hot key ("hotkey not
// registered" when no hot key holds it), and "modals" says "modals <n>": how many modal windows are
// up. It says "asked <title>|<text>|<buttons>" when a message box opens, "shown <title>" when
// another window opens, "closed <title or message>" when a dialog closes, and "hidden <title>" when
// a window that is not a dialog goes. With "--notice" the notice of what changed is due.
// Usage: streaming_reply_child <data folder> <model server base URL> <data key, base64> [--shell [--notice]]

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/FakeWindowPort.h"
#include "chat/ChatViewModel.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "platform/session/FakeDisplayActivitySource.h"
#include "platform/session/FakeSessionMonitor.h"
#include "store/LocalAppLockVault.h"
#include "store/LocalDataVault.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Task.h"
#include "system/GlobalShortcutService.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/MenuBarView.h"
#include "ui/shell/TerminationSignals.h"
#include "ui/shell/ZaravelApp.h"
#include "ui/style/WindowFront.h"
#include "voice/SilentSpeechSynthesizer.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void say(const QString& line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// A file size limit for the process's writes to files: one byte, or none.
bool limitFileSize(bool full)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = full ? 1 : limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

AppState::Dependencies dependencies(std::shared_ptr<InMemorySettingsRepository> defaults, const QString& data,
                                    Clock& clock)
{
    AppState::Dependencies deps;
    deps.defaults = std::move(defaults);
    deps.applicationSupport = data;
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
    return deps;
}

QString buttonTitles(const QMessageBox& box)
{
    QStringList titles;
    for (QAbstractButton* button : box.buttons())
        titles.append(button->text());
    return titles.join(u',');
}

// Says what the shell's windows do, as a person sees them open and close.
class WindowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
            return false;
        const auto* box = qobject_cast<const QMessageBox*>(widget);
        if (type == QEvent::Show && box)
            say(u"asked "_s + box->text() + u'|' + box->informativeText() + u'|' + buttonTitles(*box));
        else if (type == QEvent::Show)
            say(u"shown "_s + widget->windowTitle());
        else if (box)
            say(u"closed "_s + box->text());
        else
            say((qobject_cast<const QDialog*>(widget) ? u"closed "_s : u"hidden "_s) + widget->windowTitle());
        return false;
    }
};

// The window that has the keyboard, and in it the widget typed keys go to.
QWidget* keyboardTarget()
{
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

QAbstractButton* buttonTitled(const QString& title)
{
    QWidget* modal = QApplication::activeModalWidget();
    for (QAbstractButton* button : modal ? modal->findChildren<QAbstractButton*>() : QList<QAbstractButton*>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// The shell's commands; false for a command it does not know.
bool runShellCommand(const QList<QByteArray>& words, ZaravelApp& app, FakeGlobalHotKeys* hotKeys)
{
    const QByteArray command = words.value(0);
    const QString rest = QString::fromUtf8(words.mid(1).join(' '));
    if (command == "key" && (rest == u"ctrl+q"_s || rest == u"escape"_s)) {
        QWidget* target = keyboardTarget();
        if (!target) {
            say(u"no window has the keyboard"_s);
        } else if (rest == u"ctrl+q"_s) {
            QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        } else {
            QTest::keyClick(target, Qt::Key_Escape);
        }
    } else if (command == "click") {
        if (QAbstractButton* button = buttonTitled(rest))
            button->click();
        else
            say(u"no button "_s + rest);
    } else if (command == "close") {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    } else if (command == "tray" && rest == u"quit"_s) {
        for (QAction* item : app.menuBarView().actions()) {
            if (item->text() == u"Quit Lumaret"_s)
                item->trigger();
        }
    } else if (command == "hotkey") {
        bool pressed = false;
        for (const FakeGlobalHotKeys::Grab& grab : hotKeys ? hotKeys->grabs() : QList<FakeGlobalHotKeys::Grab>()) {
            if (grab.identity.identifier == GlobalShortcutService::chatIdentifier && !pressed) {
                pressed = hotKeys->press(grab.keyCode, grab.modifiers);
                hotKeys->release(grab.keyCode, grab.modifiers);
            }
        }
        if (!pressed)
            say(u"hotkey not registered"_s);
    } else if (command == "modals") {
        int modals = 0;
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isModal())
                ++modals;
        }
        say(u"modals %1"_s.arg(modals));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool shell = argc >= 5 && std::strcmp(argv[4], "--shell") == 0;
    const bool notice = shell && argc >= 6 && std::strcmp(argv[5], "--notice") == 0;
    if (argc < 4 || argc > 6 || (argc >= 5 && !shell) || (argc == 6 && !notice)) {
        std::fputs("usage: streaming_reply_child <data folder> <model server base URL> <data key> [--shell [--notice]]\n",
                   stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The keychain is the process's own store in memory, given the test's data key.
    Constants::setRunningUnitTests(true);
    // A write past the file size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<QGuiApplication> application =
        shell ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QGuiApplication>(argc, argv);
    if (shell)
        WindowFront::installForDialogs(static_cast<QApplication&>(*application));
    const QString data = QString::fromLocal8Bit(argv[1]);
    const QString baseURL = QString::fromLocal8Bit(argv[2]);
    auto* keychain = dynamic_cast<FakeKeychainBackend*>(KeychainPlatform::backend().get());
    if (!keychain)
        return 3;
    keychain->put(QString::fromUtf16(Constants::bundleIdentifier), QString::fromUtf16(LocalDataVault::keyAccount),
                  KeychainItem{QByteArray(argv[3]), KeychainProtection::none});

    ManualClock clock;
    TestSupport::FakeWindowPort windows;
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    defaults->setBool(true, u"onboardingComplete"_s);
    int status = 0;
    {
        AppState::Dependencies deps = dependencies(defaults, data, clock);
        FakeGlobalHotKeys* hotKeys = nullptr;
        std::unique_ptr<AppState> ownState;
        std::unique_ptr<AppDelegate> ownDelegate;
        std::unique_ptr<WindowWatcher> watcher;
        std::unique_ptr<ZaravelApp> app;
        if (shell) {
            // The application's own shell, asking its questions as it does outside a test program.
            auto whatChanged = std::make_shared<InMemorySettingsRepository>();
            whatChanged->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
            whatChanged->setBool(notice, u"showWhatChangedNotice.v1"_s);
            deps.whatChangedDefaults = whatChanged;
            deps.makeGlobalHotKeys = [&hotKeys] {
                auto made = std::make_unique<FakeGlobalHotKeys>();
                hotKeys = made.get();
                return made;
            };
            watcher = std::make_unique<WindowWatcher>();
            application->installEventFilter(watcher.get());
            app = std::make_unique<ZaravelApp>(std::move(deps));
        } else {
            deps.windows = &windows;
            ownState = std::make_unique<AppState>(std::move(deps));
            ownDelegate = std::make_unique<AppDelegate>(*ownState);
        }
        AppState& state = app ? app->state() : *ownState;
        AppDelegate& delegate = app ? app->delegate() : *ownDelegate;
        ChatViewModel* chat = state.chatViewModel();
        if (!chat)
            return 4;
        QObject::connect(application.get(), &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
            delegate.applicationWillTerminate();
            say(u"ended"_s);
        });
        TerminationSignals signals_;
        QObject::connect(&signals_, &TerminationSignals::terminationRequested, application.get(),
                         &TerminationSignals::endApplication);

        // Commands from the test, one a line.
        const auto run = [&](const QList<QByteArray>& words) {
            if (words.size() == 2 && words[0] == "advance") {
                clock.advance(std::chrono::milliseconds(words[1].toLongLong()));
            } else if (words.size() == 1 && (words[0] == "full" || words[0] == "space")) {
                if (!limitFileSize(words[0] == "full"))
                    say(u"failed "_s + QString::fromLatin1(words[0]));
            } else if (!shell && words.size() == 2 && words[0] == "answer") {
                const int answer = words[1].toInt();
                windows.alertAnswers.push_back(answer < 0 ? std::nullopt : std::optional<int>(answer));
            } else if (!shell && words.size() == 1 && words[0] == "quit") {
                const qsizetype asked = windows.alerts.size();
                // The Quit commands' question, asked as the delegate asks it outside a test
                // program (under one it quits at once); then the delegate's quit.
                const bool quitting = state.confirmTermination() && delegate.requestQuit();
                for (qsizetype i = asked; i < windows.alerts.size(); ++i) {
                    const TestSupport::FakeWindowPort::Alert& alert = windows.alerts.at(i);
                    say(u"asked "_s + alert.message + u'|' + alert.informativeText + u'|' +
                        alert.buttons.join(u','));
                }
                if (!quitting)
                    say(u"kept open"_s);
            } else if (shell && !runShellCommand(words, *app, hotKeys)) {
                say(u"unknown "_s + QString::fromUtf8(words.join(' ')));
            }
            say(u"done "_s + QString::fromLatin1(words.value(0)));
        };
        QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&commands, &QSocketNotifier::activated, application.get(), [&] {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) {
                commands.setEnabled(false);
                return;
            }
            pending.append(buffer, qsizetype(count));
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
                pending.remove(0, end + 1);
                // Run from the event loop: a command that opens a question returns only once it is
                // answered, while the next commands run inside it.
                if (shell)
                    QTimer::singleShot(0, application.get(), [&run, words] { run(words); });
                else
                    run(words);
            }
        });

        if (app)
            app->finishLaunching();
        SettingsStore& settings = state.settings();
        settings.setHostedChatEnabled(false);
        settings.setBaseURLString(baseURL);
        settings.setModel(u"llama3"_s);
        chat->setDraft(u"Tell me a long story"_s);
        chat->send();
        ChatMessage* reply = chat->messages().isEmpty() ? nullptr : chat->messages().last();
        if (!reply || reply->role() != MessageRole::assistant)
            return 5;
        const QUuid replyID = reply->id();
        say(u"reply %1 %2"_s.arg(replyID.toString(QUuid::WithoutBraces),
                                 chat->currentConversationID()->toString(QUuid::WithoutBraces)));
        bool streaming = false;
        // Queued: the line comes after the write has been handled in full, its save included.
        QObject::connect(chat, &ChatViewModel::replyIndicatorsChanged, application.get(), [&] {
            const auto found = chat->replyIndicators().constFind(replyID);
            if (!streaming && found != chat->replyIndicators().constEnd() && *found == ReplyIndicator::streaming()) {
                streaming = true;
                say(u"streaming"_s);
            }
        }, Qt::QueuedConnection);
        QObject::connect(reply, &ChatMessage::changed, application.get(), [&, replyID](ChatMessage::Field field) {
            if (field != ChatMessage::Field::sealedContent)
                return;
            if (const std::optional<QString> text = chat->streamingText(replyID))
                say(u"written "_s + *text);
        }, Qt::QueuedConnection);
        bool delivered = false;
        QObject::connect(reply, &ChatMessage::changed, application.get(), [&, reply](ChatMessage::Field field) {
            if (field == ChatMessage::Field::statusRaw && !delivered && reply->status() == MessageStatus::delivered) {
                delivered = true;
                say(u"delivered"_s);
            }
        }, Qt::QueuedConnection);

        status = QGuiApplication::exec();
        Task::stopAllAndWait(std::chrono::seconds(2));
    }
    return status;
}
