/*
 * Holds one constant table per record class and hands each out as a read-only span. A row gives
 * the stored name, the name from before sealing (set on sealed fields alone), whether the value
 * may be absent and whether it is unique. The spans view static arrays, so they stay valid for the
 * whole run and nothing is copied.
 */
#include "app/ChatSchema.h"

namespace ChatSchema {

namespace {
constexpr FieldInfo kConversation[] = {
    {"id", nullptr, false, true},
    {"sealedTitle", "title", false, false},
    {"createdAt", nullptr, false, false},
    {"updatedAt", nullptr, false, false},
    {"sealedRollingSummary", "rollingSummary", true, false},
    {"personaPreset", nullptr, true, false},
    {"spaceRaw", nullptr, true, false},
};

// Rows follow the order of ChatMessage::Field. The optional flags match the std::optional members
// of ChatMessage::Stored, and conversation is optional too because an unlinked message has none.
constexpr FieldInfo kChatMessage[] = {
    {"id", nullptr, false, true},
    {"roleRaw", nullptr, false, false},
    {"sealedContent", "content", false, false},
    {"createdAt", nullptr, false, false},
    {"statusRaw", nullptr, false, false},
    {"sealedErrorMessage", "errorMessage", true, false},
    {"attachmentID", nullptr, true, false},
    {"sealedAttachmentName", "attachmentName", true, false},
    {"sealedToolSummary", "toolSummary", true, false},
    {"sourceDomains", nullptr, true, false},
    {"hitTokenLimit", nullptr, true, false},
    {"placeRaw", nullptr, true, false},
    {"conversation", nullptr, true, false},
};

constexpr FieldInfo kImportedDocument[] = {
    {"id", nullptr, false, true},
    {"sealedFilename", "filename", false, false},
    {"fileExtension", nullptr, false, false},
    {"fileSizeBytes", nullptr, false, false},
    {"extractedCharacterCount", nullptr, false, false},
    {"wasTruncated", nullptr, false, false},
    {"importedAt", nullptr, false, false},
};
}  // namespace

std::span<const FieldInfo> conversationFields() { return kConversation; }
std::span<const FieldInfo> chatMessageFields() { return kChatMessage; }
std::span<const FieldInfo> importedDocumentFields() { return kImportedDocument; }

}  // namespace ChatSchema
