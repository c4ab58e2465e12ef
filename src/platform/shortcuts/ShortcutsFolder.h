#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

// The folder of the user's Shortcuts, read by our `shortcuts` command: every executable file in it is
// one Shortcut, named by its file name without a script extension (".sh", ".bash", ".py", ".pl",
// ".rb"). Hidden files, folders and names with control characters are left out.
class ShortcutsFolder final {
public:
    struct Entry {
        QString name;
        QString scriptPath;
    };

    explicit ShortcutsFolder(QString path);

    // "Shortcuts" in the application's data folder (<data>/app.zaravel.Lumaret/Shortcuts).
    static QString defaultPath();

    const QString& path() const { return m_path; }
    // The Shortcuts sorted by name, case-insensitively; two files that give one name keep both.
    std::vector<Entry> entries() const;
    // The first Shortcut whose name is exactly `name`.
    std::optional<Entry> find(const QString& name) const;

private:
    QString m_path;
};
