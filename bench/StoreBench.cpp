// The conversation store at the size of a long-time user's: 10,000 conversations with 200,000
// sealed messages, one conversation holding 1,000 of them. Measures opening the store, listing the
// conversations newest first, opening the long conversation (loading and unsealing every message),
// and appending a message with its save.

#include "BenchSealer.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/TextSealer.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds one store on disk in a temporary folder and times four uses of it. The first benchmark to
// run pays for the filling, outside its timed loop, and the later ones reopen the same folder with
// the same sealer. Nothing resets the store between benchmarks, so what the append benchmark saves
// stays in it for the rest of the process.
constexpr int kConversations = 10'000;
constexpr int kMessages = 200'000;
constexpr int kLongConversation = 1'000;

struct Fixture {
    QTemporaryDir folder;
    Bench::VaultSealer sealer;
    QUuid longConversation;

    // The controller is local, so it is gone before a benchmark opens the folder with a controller
    // of its own.
    Fixture()
    {
        PersistenceController controller(false, sealer, folder.path());
        ModelContext& context = controller.mainContext();
        const QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        const QString reply = QStringLiteral(
            "Here is a thoughtful answer of a typical length, with a few sentences about the question that "
            "was asked, a short list of points, and a closing line that invites a follow-up question.");
        int made = 0;
        for (int c = 0; c < kConversations; ++c) {
            auto* conversation = new Conversation(sealer, QUuid::createUuid(),
                                                  QStringLiteral("Conversation %1").arg(c), start.addSecs(c * 60));
            context.insert(conversation);
            // Shares out the other 199,000 messages over 9,999 conversations: 19 each leaves 9,019
            // over, so conversations 1 to 9,019 get 20 and the last 980 get 19. Together with the
            // first one's 1,000 that makes exactly 200,000.
            const int count = c == 0 ? kLongConversation
                                     : (kMessages - kLongConversation) / (kConversations - 1) +
                                           (c <= (kMessages - kLongConversation) % (kConversations - 1) ? 1 : 0);
            // The id is kept, not the pointer, because each benchmark looks the conversation up in
            // its own controller's context.
            if (c == 0)
                longConversation = conversation->id();
            for (int m = 0; m < count; ++m, ++made) {
                auto* message = new ChatMessage(sealer, QUuid::createUuid(),
                                                m % 2 ? MessageRole::assistant : MessageRole::user, reply,
                                                start.addSecs(c * 60 + m), MessageStatus::delivered);
                conversation->addMessage(message);
                context.insert(message);
            }
        }
        context.save();
        // Stops the program if a change to the constants or the sharing breaks the total, since
        // the timings would then be for another size.
        if (made != kMessages)
            qFatal("fixture made %d messages", made);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void openStore(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so closing the store is part of the measured
        // time.
        PersistenceController controller(false, f.sealer, f.folder.path());
        benchmark::DoNotOptimize(controller.mainContext().conversations().size());
    }
}

void listConversationsNewestFirst(benchmark::State& state)
{
    Fixture& f = fixture();
    PersistenceController controller(false, f.sealer, f.folder.path());
    ConversationRepository repository(controller.mainContext());
    for (auto _ : state) {
        const QList<Conversation*> all = repository.allConversations();
        benchmark::DoNotOptimize(all.size());
    }
    // Asks once more after the loop, so the reported count adds nothing to the timing.
    state.counters["conversations"] = double(repository.allConversations().size());
}

void openLongConversation(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // A new controller for each iteration keeps messages loaded by the previous one from being
        // reused. The pointer lets it be destroyed below while the timer is paused.
        auto controller = std::make_unique<PersistenceController>(false, f.sealer, f.folder.path());
        ConversationRepository repository(controller->mainContext());
        state.ResumeTiming();

        Conversation* conversation = repository.conversation(f.longConversation);
        // Adding up the lengths makes the loop ask for each message's text, so unsealing falls
        // within the timed part.
        qsizetype characters = 0;
        for (const ChatMessage* message : conversation->orderedMessages())
            characters += message->content().size();
        benchmark::DoNotOptimize(characters);

        state.PauseTiming();
        controller.reset();
        state.ResumeTiming();
    }
}

void appendMessageAndSave(benchmark::State& state)
{
    Fixture& f = fixture();
    PersistenceController controller(false, f.sealer, f.folder.path());
    ConversationRepository repository(controller.mainContext());
    Conversation* conversation = repository.conversation(f.longConversation);
    conversation->messages();  // loaded once, as an open conversation is
    for (auto _ : state) {
        auto* message = new ChatMessage(f.sealer, QUuid::createUuid(), MessageRole::user,
                                        QStringLiteral("One more question about the plan"),
                                        QDateTime::currentDateTimeUtc(), MessageStatus::delivered);
        // Each iteration leaves the long conversation one message longer, also across repeated
        // calls of this function.
        repository.appendMessage(message, conversation);
    }
}

}  // namespace

// Benchmarks run in the order registered here by default; appending comes last so that the others
// measure the store as it was filled.
BENCHMARK(openStore)->Unit(benchmark::kMillisecond);
BENCHMARK(listConversationsNewestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(openLongConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(appendMessageAndSave)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
