#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

// The text size of the chat transcript. Stored by its raw text.
enum class ChatTextSize { small, medium, large };

// Every case, smallest first; the text-size commands step along this order.
inline constexpr std::array<ChatTextSize, 3> allChatTextSizes{ChatTextSize::small, ChatTextSize::medium,
                                                              ChatTextSize::large};

QString toRaw(ChatTextSize size);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<ChatTextSize> chatTextSizeFromRaw(const QString& raw);

// The raw text with its first letter capitalised ("Small", "Medium", "Large").
QString title(ChatTextSize size);
// The transcript's body text size in points: 13, 14.5 or 16.
double bodyPointSize(ChatTextSize size);
// The size `offset` places further along the order above (negative: smaller); nothing past either end.
std::optional<ChatTextSize> stepped(ChatTextSize size, int offset);
