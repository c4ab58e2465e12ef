#pragma once

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

class ModelContext;
class TextSealer;

namespace ChatStoreLocation {

// What a store holds, as far as a copy of it must keep: the identifiers of all its records, the
// length of every sealed text once opened, and how many sealed texts do not open. Used to decide
// whether a copy holds everything of its source before the source is deleted.
struct Fingerprint {
    QSet<QUuid> conversations;
    QSet<QUuid> messages;
    QSet<QUuid> documents;
    // One entry per sealed field of every record: "<kind>:<UUID in upper case>:<tag>" to the byte
    // length of the opened text in UTF-8, or -1 for an absent optional field. A text that does not
    // open counts as empty (0).
    QHash<QString, qint64> fieldBytes;
    // Sealed values that carry the sealed prefix but do not open.
    qint64 unreadable = 0;

    // Member by member; defined with the functions below rather than inline in every caller.
    bool operator==(const Fingerprint&) const;

    // Whether this fingerprint, of a copy, holds every record of `source` and every sealed field of
    // it at the same length. The copy may hold more; `unreadable` is not compared.
    bool covers(const Fingerprint& source) const;
};

// Whether a stored sealed value carries the sealed prefix but does not open: its text is not
// strict base64, or its box is longer than that of the empty text and opens to nothing. Absent and
// unsealed values are readable.
bool isUnreadable(const std::optional<QString>& value, const TextSealer& sealer);

// Fingerprints every record the context's store holds, opening sealed texts with the context's
// sealer. Throws the store's error when a read fails.
Fingerprint fingerprint(ModelContext& context);

// Opens the store file with saving allowed, fingerprints it through a context of its own and closes
// it again. Throws the error of opening or reading it.
Fingerprint fingerprintOfStore(const QString& storeFile, const TextSealer& sealer);

// Why `copy` does not cover `source`: the number of sealed fields that differ, when every record
// came through, or "the copy is missing rows the original has".
QString verificationFailure(const Fingerprint& source, const Fingerprint& copy);

}  // namespace ChatStoreLocation
