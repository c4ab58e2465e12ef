#pragma once

#include <QtCore/QString>

// The folders this application keeps its data in are readable by their owner alone (mode 0700),
// whatever the umask: they hold the conversation store, the key file, notes and scripts.
namespace OwnerOnlyFolder {

// Makes `folder` and every missing folder above it, each with mode 0700. Of the folders that were
// there already, only the application's own are narrowed to 0700: `folder` and the folders above it
// up to the nearest one named for the application (the product word or the bundle identifier), when
// there is one. Any other folder the application did not make (the home or data folder, the shared
// temporary folder) keeps its mode, whoever owns it. A folder that cannot be narrowed (not the
// user's, a read-only file system) is left as it is. Returns 0, or the system's error number (errno)
// of the step that failed: then `folder` is not there.
int make(const QString& folder);

}  // namespace OwnerOnlyFolder
