#pragma once

#include <QtCore/QString>

// Looks for data sealed with the local data key in the user's data folder, without opening anything
// for writing and without the key: rows of the conversation store whose sealed columns hold sealed
// text, and sealed notes and instructions files. Decides whether a missing data key may be made
// anew (nothing sealed exists) or must be restored (sealed data would be lost with it).
namespace SealedDataProbe {

enum class Finding {
    none,     // nothing sealed: a new key loses nothing
    some,     // sealed data that only the missing key opens
    unknown,  // a store or file exists that could not be read, so it may hold sealed data
};

// Searches the conversation store (and the shared default store of older builds) and the notes and
// instructions files under `applicationSupport`. Reads only; never fails as a whole.
Finding find(const QString& applicationSupport);

// Whether the store file holds a row with sealed text: none when there is no such file or it is not
// a conversation store; unknown when it exists and cannot be read.
Finding findInStore(const QString& storeFile);

}  // namespace SealedDataProbe
