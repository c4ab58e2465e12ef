#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// Where the application's own conversation store lives, and keeping its files private.
namespace ChatStoreLocation {

// The user's data folder (the XDG data home, usually ~/.local/share).
QString applicationSupportFolder();

// <data>/Zaravel/Zaravel.store. Nothing is created.
QString storeURL(const QString& applicationSupport = applicationSupportFolder());

// The store file and its companions "-wal", "-shm" and "-journal", in that order.
QStringList storeFileURLs(const QString& storeFile);

// Folder mode 0700; the store file and each companion that exists, mode 0600. Failures are ignored.
void secureStoreFiles(const QString& storeFile);

}  // namespace ChatStoreLocation
