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
// Usage: streaming_reply_child <data folder> <model server base URL> <data key, base64>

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
#include "ui/shell/AppDelegate.h"
#include "ui/shell/TerminationSignals.h"
#include "voice/SilentSpeechSynthesizer.h"

#include <QtCore/QSocketNotifier>
#include <QtGui/QGuiApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>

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

AppState::Dependencies dependencies(TestSupport::FakeWindowPort& windows,
                                    std::shared_ptr<InMemorySettingsRepository> defaults, const QString& data,
                                    Clock& clock)
{
    AppState::Dependencies deps;
    deps.windows = &windows;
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

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: streaming_reply_child <data folder> <model server base URL> <data key>\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The keychain is the process's own store in memory, given the test's data key.
    Constants::setRunningUnitTests(true);
    // A write past the file size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QGuiApplication application(argc, argv);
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
        AppState state(dependencies(windows, defaults, data, clock));
        ChatViewModel* chat = state.chatViewModel();
        if (!chat)
            return 4;
        AppDelegate delegate(state);
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
            delegate.applicationWillTerminate();
            say(u"ended"_s);
        });
        TerminationSignals signals_;
        QObject::connect(&signals_, &TerminationSignals::terminationRequested, &application,
                         &TerminationSignals::endApplication);

        // Commands from the test, one a line.
        QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&commands, &QSocketNotifier::activated, &application, [&] {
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
                if (words.size() == 2 && words[0] == "advance") {
                    clock.advance(std::chrono::milliseconds(words[1].toLongLong()));
                } else if (words.size() == 1 && (words[0] == "full" || words[0] == "space")) {
                    if (!limitFileSize(words[0] == "full"))
                        say(u"failed "_s + QString::fromLatin1(words[0]));
                } else if (words.size() == 2 && words[0] == "answer") {
                    const int answer = words[1].toInt();
                    windows.alertAnswers.push_back(answer < 0 ? std::nullopt : std::optional<int>(answer));
                } else if (words.size() == 1 && words[0] == "quit") {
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
                }
                say(u"done "_s + QString::fromLatin1(words.value(0)));
            }
        });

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
        QObject::connect(chat, &ChatViewModel::replyIndicatorsChanged, &application, [&] {
            const auto found = chat->replyIndicators().constFind(replyID);
            if (!streaming && found != chat->replyIndicators().constEnd() && *found == ReplyIndicator::streaming()) {
                streaming = true;
                say(u"streaming"_s);
            }
        }, Qt::QueuedConnection);
        QObject::connect(reply, &ChatMessage::changed, &application, [&, replyID](ChatMessage::Field field) {
            if (field != ChatMessage::Field::sealedContent)
                return;
            if (const std::optional<QString> text = chat->streamingText(replyID))
                say(u"written "_s + *text);
        }, Qt::QueuedConnection);
        bool delivered = false;
        QObject::connect(reply, &ChatMessage::changed, &application, [&, reply](ChatMessage::Field field) {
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
