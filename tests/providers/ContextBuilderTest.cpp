/*
 * Checks how a long conversation is cut down to a window for the model. build puts the system
 * prompt first, then one context line if messages were left out, then the latest messages in
 * order. The text of that line comes from summary, which quotes the omitted part, unless the
 * caller passes a rolling summary of its own. The tests therefore look at list lengths and at the
 * second message, and try summary directly for its wording and cutting rules.
 */
#include "providers/ContextBuilder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Item = ContextBuilder::HistoryItem;

namespace {

// Even positions are the user's, so m0 is a question and m1 the answer to it; the expected
// summaries rely on this.
QList<Item> alternating(int count)
{
    QList<Item> history;
    for (int i = 0; i < count; ++i)
        history.append(Item{i % 2 == 0 ? MessageRole::user : MessageRole::assistant, u"m%1"_s.arg(i), {}});
    return history;
}

// The context line can be told by its place and role alone, because system items from the history
// come out with the user role. A null string means that there is none.
QString contextLine(const QList<AIMessage>& messages)
{
    return messages.size() > 1 && messages[1].role == AIMessage::Role::system ? messages[1].content : QString();
}

TEST(ContextBuilderTest, WindowKeepsTheLatestMessagesAndSummarisesTheRest)
{
    struct Case {
        const char* name;
        int historyCount;
        qsizetype maxContextMessages;
        qsizetype expectedLength;
        QString expectedContext;  // empty: no context line
    };
    // The length is prompt plus context line plus kept messages: 31 items in a window of 30 give 1
    // + 1 + 30 = 32. Windows below four are raised to four, so six items with a window of 0 leave
    // two out and give 1 + 1 + 4 = 6. Three items fit even then, so there is no context line and
    // the length is 3 + 1 = 4.
    const QList<Case> cases = {
        {"exactly the window", 30, 30, 31, {}},
        {"one more than the window", 31, 30, 32,
         u"Context from earlier in this conversation (1 older messages not shown): "
         u"The conversation began with the user asking: \u201Cm0\u201D"_s},
        {"zero behaves like four", 6, 0, 6,
         u"Context from earlier in this conversation (2 older messages not shown): "
         u"The conversation began with the user asking: \u201Cm0\u201D The most recent omitted turn was the "
         u"assistant saying: \u201Cm1\u201D"_s},
        {"two behaves like four", 6, 2, 6,
         u"Context from earlier in this conversation (2 older messages not shown): "
         u"The conversation began with the user asking: \u201Cm0\u201D The most recent omitted turn was the "
         u"assistant saying: \u201Cm1\u201D"_s},
        {"negative behaves like four", 3, -5, 4, {}},
    };
    for (const Case& c : cases) {
        const QList<Item> history = alternating(c.historyCount);
        const QList<AIMessage> messages = ContextBuilder::build(history, c.maxContextMessages, u"Prompt"_s);
        // Stops the test on a wrong length, since first() and last() below need a list that is not
        // empty.
        ASSERT_EQ(messages.size(), c.expectedLength) << c.name;
        EXPECT_EQ(messages.first().role, AIMessage::Role::system) << c.name;
        EXPECT_EQ(messages.first().content, u"Prompt"_s) << c.name;
        EXPECT_EQ(contextLine(messages), c.expectedContext) << c.name;
        // The kept messages are the latest ones, in order.
        EXPECT_EQ(messages.last().content, history.last().content) << c.name;
    }
}

TEST(ContextBuilderTest, SummaryQuotesTheFirstQuestionAndTheLastOmittedTurn)
{
    // After the line feed becomes a space, "line one " takes 9 characters, so 131 of the x fit
    // before the cut at 140 and the ellipsis.
    const QString longText = u"line one\n"_s + QString(300, u'x');
    struct Case {
        const char* name;
        QList<Item> omitted;
        QString expected;
    };
    // The sentence on the latest omitted turn needs more than one omitted item. A single assistant
    // message thus gives an empty summary, while two items may quote the same question twice.
    // System items are worded as the user's. Length is counted in visible characters: 139 y and an
    // e with its combining accent make 140, so the accent stays with its letter and the emoji
    // after it is cut.
    const QList<Case> cases = {
        {"nothing omitted", {}, u"No earlier context."_s},
        {"assistant then user",
         {{MessageRole::assistant, u"Welcome"_s, {}}, {MessageRole::user, u"Plan a trip"_s, {}}},
         u"The conversation began with the user asking: \u201CPlan a trip\u201D The most recent omitted turn was "
         u"the user saying: \u201CPlan a trip\u201D"_s},
        {"no user message",
         {{MessageRole::assistant, u"a"_s, {}}, {MessageRole::system, u"s"_s, {}}},
         u"The most recent omitted turn was the user saying: \u201Cs\u201D"_s},
        {"a single assistant item", {{MessageRole::assistant, u"hello"_s, {}}}, QString()},
        {"long text with line feeds is cut",
         {{MessageRole::user, longText, {}}},
         u"The conversation began with the user asking: \u201Cline one "_s + QString(131, u'x') + u"\u2026\u201D"_s},
        {"carriage returns inside stay, those at the ends go",
         {{MessageRole::user, u"\r\n a\rb \r"_s, {}}},
         u"The conversation began with the user asking: \u201Ca\rb\u201D"_s},
        {"characters are what the user sees",
         {{MessageRole::user, QString(139, u'y') + u"e\u0301\U0001F600"_s, {}}},
         u"The conversation began with the user asking: \u201C"_s + QString(139, u'y') + u"e\u0301\u2026\u201D"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContextBuilder::summary(c.omitted), c.expected) << c.name;

    // A single omitted assistant item gives an empty summary: the line ends after the colon's space.
    QList<Item> history = {{MessageRole::assistant, u"hello"_s, {}}};
    // Five items against a window of four leave out exactly the first one, the assistant's.
    history += alternating(4);
    EXPECT_EQ(contextLine(ContextBuilder::build(history, 4, u"P"_s)),
              u"Context from earlier in this conversation (1 older messages not shown): "_s);
}

TEST(ContextBuilderTest, RollingSummaryReplacesTheBuiltOneAndRolesMap)
{
    QList<Item> history = alternating(6);
    history[5] = Item{MessageRole::system, u"A note"_s, {u"data:image/png;base64,AA=="_s}};

    // An empty rolling summary still counts as given: the line then ends after the colon, and the
    // built summary does not step in.
    for (const QString& rolling : {u"They planned a trip."_s, QString()}) {
        const auto messages = ContextBuilder::build(history, 4, u"P"_s, rolling);
        EXPECT_EQ(contextLine(messages),
                  u"Context from earlier in this conversation (2 older messages not shown): "_s + rolling);
    }

    const auto messages = ContextBuilder::build(history, 4, u"P"_s);
    QList<AIMessage::Role> roles;
    for (const AIMessage& message : messages)
        roles.append(message.role);
    using R = AIMessage::Role;
    // Two of the six items are omitted, so the prompt and the context line come first, then m2 to
    // m4 and the note. The note was a system item and arrives as a user message, with its image
    // kept.
    EXPECT_EQ(roles, (QList<R>{R::system, R::system, R::user, R::assistant, R::user, R::user}));
    EXPECT_EQ(messages.last().content, u"A note"_s);
    EXPECT_EQ(messages.last().imageDataURLs, QStringList{u"data:image/png;base64,AA=="_s});
    for (const AIMessage& message : messages) {
        EXPECT_TRUE(message.toolCalls.isEmpty());
        EXPECT_FALSE(message.toolCallID);
        EXPECT_FALSE(message.toolName);
    }
}

}  // namespace
