#pragma once

#include <QtCore/QString>

// One event of a relayed reply, as the chat session consumes it.
struct ReplyEvent {
    enum class Kind { text, thinking };

    Kind kind = Kind::text;
    QString text;  // for text

    static ReplyEvent textPiece(QString text) { return {Kind::text, std::move(text)}; }
    static ReplyEvent thinking() { return {Kind::thinking, {}}; }

    friend bool operator==(const ReplyEvent&, const ReplyEvent&) = default;
};
