#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "providers/AIRequestRouter.h"
#include "support/EventLoop.h"

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using MemoryPromptWiringTest = TestSupport::AppStateFixture;

// A chat turn's worker asks the router for the system prompt; the notes and the instructions are
// read on the main thread, which keeps running its event loop meanwhile.
TEST_F(MemoryPromptWiringTest, AWorkerGetsTheInstructionsAndTheNotesFromTheMainThread)
{
    build();
    state->memory().remember(u"likes green tea"_s);
    state->systemPrompts().setPrompt(u"  Answer briefly.\n"_s);

    QString prompt;
    QString rules;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        prompt = state->router().systemPrompt();
        rules = state->router().groundingRules(u"Base."_s, {}, true);
        done = true;
    });
    const bool answered = TestSupport::processEventsUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(answered);

    EXPECT_EQ(prompt, u"Answer briefly.\n\nYour name is Lumaret."_s);
    EXPECT_TRUE(rules.endsWith(state->memory().promptBlock())) << rules.toStdString();
    EXPECT_TRUE(rules.contains(u"- likes green tea"_s));

    // On the main thread itself the stores are read directly.
    EXPECT_EQ(state->router().systemPrompt(), prompt);
    state->memory().setEnabled(false);
    EXPECT_FALSE(state->router().groundingRules(u"Base."_s, {}, true).contains(u"likes green tea"_s));
}

}  // namespace
