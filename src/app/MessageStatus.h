#pragma once

#include <QtCore/QString>

#include <optional>

// How far a message has come. Stored by its raw text.
enum class MessageStatus {
    pending,    // an assistant reply was created and its stream is not read yet
    streaming,  // the reply's stream is being read and its text grows
    delivered,  // complete; user messages are stored in this state
    failed,     // the turn ended with an error; the message's error text says why
    cancelled,  // the turn was stopped before it finished
};

QString toRaw(MessageStatus status);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<MessageStatus> messageStatusFromRaw(const QString& raw);
