/*
 * Maps each chat text size to its stored text, shown name and point size, and steps between sizes.
 * The switches name every enumerator, while parsing and stepping search allChatTextSizes, so a new
 * size has to be added in both places. The shown name is built from the stored text, so changing
 * one changes the other.
 */
#include "app/ChatTextSize.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString toRaw(ChatTextSize size)
{
    switch (size) {
    case ChatTextSize::small:
        return u"small"_s;
    case ChatTextSize::medium:
        return u"medium"_s;
    case ChatTextSize::large:
        return u"large"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ChatTextSize> chatTextSizeFromRaw(const QString& raw)
{
    for (const ChatTextSize size : allChatTextSizes) {
        if (raw == toRaw(size))
            return size;
    }
    return std::nullopt;
}

QString title(ChatTextSize size)
{
    const QString raw = toRaw(size);
    return raw.left(1).toUpper() + raw.mid(1);
}

double bodyPointSize(ChatTextSize size)
{
    switch (size) {
    case ChatTextSize::small:
        return 13.0;
    case ChatTextSize::medium:
        return 14.5;
    case ChatTextSize::large:
        return 16.0;
    }
    Q_UNREACHABLE();
    return 0.0;
}

std::optional<ChatTextSize> stepped(ChatTextSize size, int offset)
{
    const auto found = std::find(allChatTextSizes.begin(), allChatTextSizes.end(), size);
    if (found == allChatTextSizes.end())
        return std::nullopt;
    // Medium is at position 1: an offset of 1 gives 2, which is large, and an offset of 2 gives 3,
    // past the end, so nothing.
    const qint64 position = found - allChatTextSizes.begin();
    // 64-bit arithmetic: an offset near the int limits must not overflow into a valid position.
    const qint64 target = position + qint64(offset);
    if (target < 0 || target >= qint64(allChatTextSizes.size()))
        return std::nullopt;
    return allChatTextSizes[std::size_t(target)];
}
