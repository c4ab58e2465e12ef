#pragma once

#include <QtCore/QString>

// The folders this application keeps its data in are readable by their owner alone (mode 0700),
// whatever the umask: they hold the conversation store, the key file, notes and scripts.
namespace OwnerOnlyFolder {

// Makes `folder` and every missing folder above it, each with mode 0700, and narrows to 0700 a
// `folder` that already exists with more, together with the folders above it up to the nearest one
// named for this application (the product word or the bundle identifier; none when no folder above
// is). A folder that cannot be narrowed (not the user's, a read-only file system) is left as it is.
// Returns 0, or the system's error number (errno) of the step that failed: then `folder` is not
// there.
int make(const QString& folder);

}  // namespace OwnerOnlyFolder
