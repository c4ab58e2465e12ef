#pragma once

#include <QtCore/QString>

#include <array>
#include <chrono>
#include <optional>

// How long conversations are kept before they are pruned at launch. Stored by its raw text.
enum class ConversationRetention { forever, ninetyDays, thirtyDays, sevenDays };

// Every case, in the order the retention picker lists them.
inline constexpr std::array<ConversationRetention, 4> allConversationRetentions{
    ConversationRetention::forever, ConversationRetention::ninetyDays, ConversationRetention::thirtyDays,
    ConversationRetention::sevenDays};

QString toRaw(ConversationRetention retention);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<ConversationRetention> conversationRetentionFromRaw(const QString& raw);

// The name shown in the retention picker ("Keep forever", "90 days", "30 days", "7 days").
QString title(ConversationRetention retention);
// The age past which a conversation is pruned, in days of 86,400 seconds; nothing for `forever`.
std::optional<std::chrono::seconds> interval(ConversationRetention retention);
