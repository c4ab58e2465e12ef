#pragma once

#include <QtCore/QString>

// The system's own words for an error number (errno), for messages and log lines: "No space left
// on device", "Read-only file system", never a bare number.
namespace SystemError {

// strerror's text for `errorNumber`, as the C library gives it ("Unknown error 4711" for a number
// it does not know).
QString text(int errorNumber);

// Whether `path` (or, while it does not exist, the nearest folder above it that does) lies on a
// file system mounted read-only.
bool isOnReadOnlyFileSystem(const QString& path);

}  // namespace SystemError
