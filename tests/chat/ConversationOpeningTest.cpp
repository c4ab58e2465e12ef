/*
 * Checks which conversation ConversationOpening picks: the most recent one, a newly saved one, or
 * one remembered by its id. The tests run over a real repository and persistence controller, with
 * a manual clock that decides which conversation is the most recent. The functions that may save
 * also take a callback, which the fixture uses to count failed saves. Results are compared as
 * pointers, so a reused conversation has to be the very same object.
 */
#include "chat/ConversationOpening.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class ConversationOpeningTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    void reset()
    {
        // The repository works on the persistence controller's main context, so it goes before the
        // controller is replaced. Conversation pointers obtained before a reset must not be used
        // after it. The clock and the failure count carry on.
        repository.reset();
        persistence = std::make_unique<PersistenceController>(true, sealer);
        repository =
            std::make_unique<ConversationRepository>(persistence->mainContext(), [this] { return clock.now(); });
    }

    // A stored conversation, the most recent one so far.
    Conversation* stored(bool withMessage)
    {
        // Moving the clock first gives each stored conversation a time of its own, so the last one
        // stored is the most recent.
        clock.advance(1min);
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Stored"_s, clock.now());
        repository->context().insert(conversation);
        if (withMessage) {
            repository->appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Hi"_s,
                                                      clock.now(), MessageStatus::delivered),
                                      conversation);
        }
        repository->save();
        return conversation;
    }

    ConversationOpening::SaveFailed countFailures()
    {
        return [this](const std::exception_ptr&) { ++failures; };
    }

    TestSupport::FakeTextSealer sealer;
    ManualClock clock;
    std::unique_ptr<PersistenceController> persistence;
    std::unique_ptr<ConversationRepository> repository;
    int failures = 0;
};

TEST_F(ConversationOpeningTest, AnEmptyMostRecentChatIsReusedElseANewOneIsSaved)
{
    enum class Recent { none, empty, withMessages };
    struct Case {
        const char* name;
        Recent recent;
        bool emptyOrNewReuses;
        bool mostRecentOrNewReuses;
    };
    const Case cases[] = {
        {"no conversation", Recent::none, false, false},
        {"empty most recent", Recent::empty, true, true},
        {"most recent with messages", Recent::withMessages, false, true},
    };
    using Open = Conversation* (*)(ConversationRepository&, const QDateTime&, const ConversationOpening::SaveFailed&);
    // Each row runs through both functions, which share a signature, so the three rows make six
    // openings. Only a most recent chat with messages tells them apart: emptyOrNew makes a new
    // one, mostRecentOrNew returns it.
    for (const Case& c : cases) {
        for (const bool emptyOnly : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(emptyOnly ? "emptyOrNew" : "mostRecentOrNew");
            reset();
            Conversation* recent = nullptr;
            if (c.recent != Recent::none) {
                stored(true);  // an older chat, never the one opened
                recent = stored(c.recent == Recent::withMessages);
            }
            const Open open = emptyOnly ? &ConversationOpening::emptyOrNew : &ConversationOpening::mostRecentOrNew;
            // Without this step a new conversation would carry the same time as the most recent
            // one, and the createdAt check below would prove less.
            clock.advance(1min);

            Conversation* opened = open(*repository, clock.now(), countFailures());
            ASSERT_NE(opened, nullptr);
            if (emptyOnly ? c.emptyOrNewReuses : c.mostRecentOrNewReuses) {
                EXPECT_EQ(opened, recent);
                continue;
            }
            EXPECT_NE(opened, recent);
            EXPECT_EQ(opened->title(), Conversation::newConversationTitle());
            EXPECT_EQ(opened->createdAt(), clock.now());
            EXPECT_TRUE(opened->messages().isEmpty());
            // Finding it by its id shows that the new conversation was put into the repository and
            // not merely created.
            EXPECT_EQ(repository->conversation(opened->id()), opened);
        }
    }
    // The count is not cleared by reset, so this covers the openings of every row.
    EXPECT_EQ(failures, 0);
}

TEST_F(ConversationOpeningTest, TheRememberedChatIsReopenedOnlyWhileItExists)
{
    Conversation* kept = stored(true);
    // Never inserted into the repository, so remembered can return it only through the pointer it
    // is given. That is why the same id gives nothing once that pointer is null.
    Conversation ghost(sealer, QUuid::createUuid(), u"Ghost"_s, clock.now());
    struct Case {
        const char* name;
        std::optional<QUuid> id;
        Conversation* ghost;
        Conversation* expected;
    };
    const Case cases[] = {
        {"nothing remembered", std::nullopt, &ghost, nullptr},
        {"a stored chat", kept->id(), &ghost, kept},
        {"the Ghost chat", ghost.id(), &ghost, &ghost},
        {"a Ghost chat dropped meanwhile", ghost.id(), nullptr, nullptr},
        {"a chat deleted meanwhile", QUuid::createUuid(), &ghost, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationOpening::remembered(*repository, c.ghost, c.id), c.expected);
    }
}

}  // namespace
