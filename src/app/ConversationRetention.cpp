/*
 * Translates a retention choice into its stored text, its picker name and the age limit used for
 * pruning. The stored text and the picker name are separate: rewording a name leaves saved
 * settings readable, but a changed stored text would no longer match what was saved earlier. Each
 * switch names every enumerator.
 */
#include "app/ConversationRetention.h"

using namespace Qt::StringLiterals;

namespace {

// Counts in 64 bits: days(90) is 90 * 86400 = 7,776,000 seconds.
constexpr std::chrono::seconds days(qint64 count)
{
    return std::chrono::seconds(count * 86400);
}

}  // namespace

QString toRaw(ConversationRetention retention)
{
    switch (retention) {
    case ConversationRetention::forever:
        return u"forever"_s;
    case ConversationRetention::ninetyDays:
        return u"ninetyDays"_s;
    case ConversationRetention::thirtyDays:
        return u"thirtyDays"_s;
    case ConversationRetention::sevenDays:
        return u"sevenDays"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// Compares against toRaw itself, so reading and writing cannot drift apart. A choice left out of
// allConversationRetentions would be written but not read back.
std::optional<ConversationRetention> conversationRetentionFromRaw(const QString& raw)
{
    for (const ConversationRetention retention : allConversationRetentions) {
        if (raw == toRaw(retention))
            return retention;
    }
    return std::nullopt;
}

QString title(ConversationRetention retention)
{
    switch (retention) {
    case ConversationRetention::forever:
        return u"Keep forever"_s;
    case ConversationRetention::ninetyDays:
        return u"90 days"_s;
    case ConversationRetention::thirtyDays:
        return u"30 days"_s;
    case ConversationRetention::sevenDays:
        return u"7 days"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<std::chrono::seconds> interval(ConversationRetention retention)
{
    switch (retention) {
    case ConversationRetention::forever:
        // No limit is an empty result rather than a huge or zero one, so callers must test for it
        // before comparing ages.
        return std::nullopt;
    case ConversationRetention::ninetyDays:
        return days(90);
    case ConversationRetention::thirtyDays:
        return days(30);
    case ConversationRetention::sevenDays:
        return days(7);
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
