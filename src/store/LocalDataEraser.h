#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The files and folders "Delete All Local Data" removes from the application's two folders in the
// user's data folder, the routine that removes them, and the texts that tell the user what the
// deletion cannot reach.
namespace LocalDataEraser {

// One row of a table.
struct Entry {
    enum class Kind {
        file,      // the entry of the folder with exactly this name
        prefixed,  // every entry of the folder whose name begins with `name`
        folder,    // the subfolder `name`: whole when `keeping` is empty, else all but `keeping`
        contents,  // everything inside the subfolder `name`, which itself stays (a writer holds its path)
    };

    Kind kind = Kind::file;
    QString name;
    QStringList keeping;

    static Entry file(QString name) { return {Kind::file, std::move(name), {}}; }
    static Entry prefixed(QString prefix) { return {Kind::prefixed, std::move(prefix), {}}; }
    static Entry folder(QString name, QStringList keeping = {})
    {
        return {Kind::folder, std::move(name), std::move(keeping)};
    }
    static Entry contents(QString name) { return {Kind::contents, std::move(name), {}}; }
    bool operator==(const Entry&) const = default;
};

// What one run removed and what it could not, by name relative to the folder it was given: the
// entry's name, the matched name of a prefix row, "folder/inner" inside a folder that keeps something.
struct Result {
    QStringList removed;
    QStringList notRemoved;
    bool operator==(const Result&) const = default;
};

// The table of the product's folder ("Zaravel"), where the conversation store lives.
const QList<Entry>& entries();
// The table of the folder named by the bundle identifier.
const QList<Entry>& bundleFolderEntries();
// The table of that folder's "keychain" folder, run after the keychain's items were deleted (their
// deletion writes the record this table removes).
const QList<Entry>& keychainFolderEntries();

// Removes what `table` names inside `folder`. A folder that cannot be listed removes nothing.
// Names are compared exactly and case-sensitively. Never fails as a whole.
Result eraseAll(const QList<Entry>& table, const QString& folder);

// Removes one file or folder (with everything in it); a symbolic link is removed, not followed.
// A failure is logged with the item's name only and gives false.
bool removeItem(const QString& path);

// What the deletion cannot reach, in the order shown after it ran.
const QStringList& unreachableItems();
// The sentence shown inside the confirmation.
const QString& summary();

}  // namespace LocalDataEraser
