#pragma once

#include <span>

// The stored shape of the chat records: per record class, its fields in schema order, which are
// sealed and the name each sealed field was stored under before it was sealed (an older store's
// values under that name are carried into the sealed field when it is opened).
namespace ChatSchema {

inline constexpr char version[] = "1.0.0";

struct FieldInfo {
    const char* name;
    const char* formerName;  // sealed fields only; nullptr otherwise
    bool optional;
    bool unique;
};

// Conversation, ChatMessage and ImportedDocument, in that order.
std::span<const FieldInfo> conversationFields();
std::span<const FieldInfo> chatMessageFields();
std::span<const FieldInfo> importedDocumentFields();

}  // namespace ChatSchema
