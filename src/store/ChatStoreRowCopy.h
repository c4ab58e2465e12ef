#pragma once

class ChatMessage;
class ModelContext;
class TextSealer;

namespace ChatStoreLocation {

struct Fingerprint;

// Inserts into `destination` a copy of every record of `source`, keeping every identifier: each
// sealed text is opened with the source's sealer and sealed again with the destination's. Messages
// keep their conversation (or none), oldest first per conversation. Does not save. Throws the
// source's error when a read fails; what was inserted before stays unsaved in `destination`.
void copyRows(ModelContext& source, ModelContext& destination);

// A copy of one message, sealed with `sealer`, without its conversation link and not inserted
// anywhere. An unknown stored role arrives as user, an unknown status as delivered. Content whose
// stored bytes are damaged keeps those bytes.
ChatMessage* copyMessage(const ChatMessage& source, const TextSealer& sealer);

// Takes back a copy: deletes from `context` the records whose identifiers `copied` lists, then
// saves. Throws the store's error when a read or the save fails.
//
// Records the user changed after the copy are kept. A copied conversation that holds a message the
// copy did not make is kept with all its messages; so is one whose title is no longer the one in
// `source` (the store copied from), when that is given. A document that a message left in the
// store refers to is kept too.
void deleteCopiedRows(const Fingerprint& copied, ModelContext& context, const ModelContext* source = nullptr);

}  // namespace ChatStoreLocation
