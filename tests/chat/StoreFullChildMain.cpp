// A chat program whose store on disk runs out of room while it runs, for the tests of failed saves
// in a real process: the file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes every write to
// the store's files fail as a full disk does, until the limit is lifted again.
//
// Usage:
//   store_full_child stream <data folder>   a reply ends while the disk is full, a message is sent
//                                           on the full disk, space comes back; then the program
//                                           ends at once, with no save of its own at the end
//   store_full_child open <data folder>     opens the store as another user when run as root
// Each step prints one line of JSON on standard output.

#include "DiskChatFixture.h"

#include "chat/SaveRetry.h"
#include "support/Constants.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace ChatTest;

namespace {

void print(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void setFileSizeLimit(rlim_t limit)
{
    rlimit current{};
    ::getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = limit == RLIM_INFINITY ? current.rlim_max : limit;
    ::setrlimit(RLIMIT_FSIZE, &current);
}

QJsonObject bannerOf(const ChatViewModel& chat)
{
    QJsonObject line;
    if (const auto& banner = chat.errorBanner()) {
        line[u"banner"_s] = banner->message;
        line[u"suggestion"_s] = banner->suggestion.value_or(QString());
    }
    return line;
}

int openAsAnotherUser(const QString& dataFolder)
{
    // Root reads every folder; the user it runs for here does not.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
    PlainSealer sealer;
    QJsonObject line;
    try {
        PersistenceController controller(false, sealer, dataFolder);
        line[u"opened"_s] = true;
    } catch (const PersistenceError& error) {
        line[u"message"_s] = error.message();
        line[u"suggestion"_s] = error.suggestion().value_or(QString());
    }
    print(line);
    return 0;
}

int streamOnAFullDisk(const QString& dataFolder)
{
    FakeModelServer server;
    server.start();
    ManualClock clock;
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    settings.setHostedChatEnabled(false);
    settings.setHostedRelayEncrypted(true);
    settings.setHostedRelayStateKnown(true);
    settings.setBaseURLString(server.baseURL());
    settings.setModel(u"llama3"_s);
    InMemoryKeychainService keychain;
    ProofLedger ledger;
    AIRequestRouter router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(testSession()),
                           std::make_unique<OllamaNativeProvider>(testSession()));
    router.setProofLedger(&ledger);
    router.setSetupSession(testSession(EgressFeature::aiSetup));
    router.setModelInventoryLookup([](const QString&) { return std::nullopt; });
    PlainSealer sealer;
    PersistenceController persistence(false, sealer, dataFolder);
    ConversationRepository repository(persistence.mainContext(), [&clock] { return clock.now(); });
    AudioPermissionService permissions;
    SpeechRecognitionService speech(permissions);
    TextToSpeechService tts;
    SilentImporter importer;
    NotificationService notifications{std::make_unique<FakeNotificationCenter>()};
    CompanionViewModel companion(clock);
    ChatViewModel chat(repository, router, settings, speech, tts, importer, notifications, companion, clock);
    const auto turnsEnded = [&chat] { return TestSupport::processEventsUntil([&] { return chat.turnsInFlight() == 0; }); };

    server.script(Endpoint::chatCompletions, textReply({"Stored ", "fine."}));
    chat.setDraft(u"Before the disk filled"_s);
    chat.send();
    if (!turnsEnded())
        return 4;

    // The disk fills while the reply streams.
    clock.advance(std::chrono::seconds(1));
    server.script(Endpoint::chatCompletions, textReply({"Saved ", "after ", "space ", "returns."}, 2));
    chat.setDraft(u"While the disk fills"_s);
    chat.send();
    const ChatMessage* reply = chat.messages().last();
    if (!server.waitUntilStalled())
        return 5;
    setFileSizeLimit(0);
    server.releaseStalls();
    if (!turnsEnded())
        return 6;
    QJsonObject ended = bannerOf(chat);
    ended[u"step"_s] = u"reply"_s;
    ended[u"reply"_s] = reply->content();
    ended[u"status"_s] = reply->statusRaw();
    print(ended);

    chat.setDraft(u"Sent on a full disk"_s);
    chat.send();
    QJsonObject sent = bannerOf(chat);
    sent[u"step"_s] = u"send"_s;
    sent[u"draft"_s] = chat.draft();
    sent[u"shown"_s] = int(chat.messages().size());
    print(sent);

    setFileSizeLimit(RLIM_INFINITY);
    clock.advance(SaveRetry::interval);
    QJsonObject freed = bannerOf(chat);
    freed[u"step"_s] = u"freed"_s;
    print(freed);

    // Ends as a killed process would: whatever reached the store is what the retry wrote.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: store_full_child stream|open <data folder>\n", stderr);
        return 2;
    }
    // Past the limit a write fails with EFBIG instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString dataFolder = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "open") == 0)
        return openAsAnotherUser(dataFolder);
    Constants::setRunningUnitTests(true);
    QGuiApplication application(argc, argv);
    return streamOnAFullDisk(dataFolder);
}
