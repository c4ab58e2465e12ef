#include "agent/WebAccessError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(WebAccessError, EachCaseHasItsTexts)
{
    const QString again = u"Try again in a moment."_s;
    struct Case {
        WebAccessError error;
        QString message;
        std::optional<QString> suggestion;
        bool retryable;
    };
    const Case cases[] = {
        {WebAccessError::fetchFailed(503), u"That page returned an error (503)."_s, std::nullopt, true},
        {WebAccessError::fetchFailed(301), u"That page returned an error (301)."_s, std::nullopt, true},
        {WebAccessError::blockedByBotProtection(u"News.Example.com"_s), u"News.Example.com blocks automated readers."_s,
         std::nullopt, false},
        {WebAccessError::emptyQuery(), u"I need something to search for."_s, std::nullopt, false},
        {WebAccessError::searchKeyRejected(), u"The search service rejected that key."_s,
         u"Check the key in Settings \u2192 Abilities."_s, false},
        {WebAccessError::searchFailed(), u"The search didn't come back."_s, again, true},
        {WebAccessError::builtInQuotaExhausted(), u"Today's included searches are used up."_s,
         u"They reset tomorrow. Or add your own free search key in Settings \u2192 Abilities for unlimited searches."_s,
         false},
        {WebAccessError::builtInSearchUnavailable(), u"The built-in search service couldn't be reached."_s,
         u"Try again in a moment, or add your own free search key in Settings \u2192 Abilities."_s, true},
        // Nothing to try again: this build has no address for the service.
        {WebAccessError::builtInSearchNotConfigured(), u"This build of Lumaret has no built-in search service."_s,
         u"Add your own free search key in Settings \u2192 Abilities to search the web."_s, false},
        {WebAccessError::invalidURL(), u"That doesn't look like a web address."_s, std::nullopt, false},
        {WebAccessError::insecureURL(), u"I only open secure (https) pages."_s, std::nullopt, false},
        {WebAccessError::privateAddress(), u"That address is on a private network, which can't be read from here."_s,
         std::nullopt, false},
        {WebAccessError::pageTooLarge(), u"That page is too large to read."_s, std::nullopt, false},
        {WebAccessError::unreadablePage(), u"I couldn't find readable text on that page."_s, std::nullopt, false},
        {WebAccessError::offline(), u"I couldn't reach the internet."_s, again, true},
        {WebAccessError::cancelled(), u"Canceled."_s, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.localizedDescription(), c.message);
        EXPECT_EQ(c.error.suggestion(), c.suggestion);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
        EXPECT_EQ(c.error.isRetryable(), c.retryable);
    }
}

TEST(WebAccessError, EqualityComparesCaseAndValues)
{
    EXPECT_EQ(WebAccessError::fetchFailed(404), WebAccessError::fetchFailed(404));
    EXPECT_NE(WebAccessError::fetchFailed(404), WebAccessError::fetchFailed(500));
    EXPECT_NE(WebAccessError::blockedByBotProtection(u"a.example"_s), WebAccessError::blockedByBotProtection(u"b.example"_s));
    EXPECT_NE(WebAccessError::searchFailed(), WebAccessError::offline());
}

}  // namespace
