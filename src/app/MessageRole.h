#pragma once

#include <QtCore/QString>

#include <optional>

// Who wrote a stored message. Stored by its raw text.
enum class MessageRole { user, assistant, system };

QString toRaw(MessageRole role);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<MessageRole> messageRoleFromRaw(const QString& raw);
