#pragma once

#include "store/LocalDataEraser.h"

#include <QtCore/QList>
#include <QtCore/QString>

// The temporary files of the application's saves that did not finish. A save writes the new file
// as "<name>.XXXXXX" (six random letters, QSaveFile's naming) beside the file `name` it replaces and
// renames it into place once whole; a save ended by a kill or a power cut leaves it behind for
// good. The companion's frame cache writes "<frames>.tmp" that way and renames it in turn.
//
// Only the names of the application's own saved files, in its own folders of the data folder, are
// recognised: a file of the user's there, or any other name, never is. Those folders are used by one
// running copy at a time (the data folder's lock), so once that lock is held no save of theirs is
// under way in another process.
namespace InterruptedSaves {

// One folder of the data folder and the temporary files of the saves made in it.
struct Folder {
    QString path;  // relative to the data folder
    // Whether the entry `name` of the folder is the temporary file of one of its saves.
    bool (*isTemporary)(const QString& name);
};

// The folders the application saves files in, in the data folder.
const QList<Folder>& folders();

// Whether `name` is the temporary file "<savedName>.XXXXXX" of a save of `savedName`.
bool isTemporaryOf(const QString& name, const QString& savedName);

// Removes the temporary files of unfinished saves from the folders of the data folder `dataFolder`,
// by name relative to it ("app.zaravel.Lumaret/memory.md.kQbZtw"). Only while this process holds
// the data folder's lock and writes nothing there. Never fails as a whole.
LocalDataEraser::Result removeAll(const QString& dataFolder);

}  // namespace InterruptedSaves
