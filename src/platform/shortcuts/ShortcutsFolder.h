#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

// The folder of the user's Shortcuts, read by our `shortcuts` command: every executable file in it is
// one Shortcut, named by its file name without a script extension (".sh", ".bash", ".py", ".pl",
// ".rb") and without the blanks at its ends (see shortcutName()). Hidden files, folders and files
// that give no name are left out.
class ShortcutsFolder final {
public:
    struct Entry {
        QString name;
        QString scriptPath;
    };

    explicit ShortcutsFolder(QString path);

    // "Shortcuts" in the application's data folder (<data>/app.zaravel.Lumaret/Shortcuts).
    static QString defaultPath();

    // The name a Shortcut goes by: `text` without the tabs and Unicode space separators at its ends.
    // Nothing when that is empty or holds a control character or a line or paragraph separator, which
    // a listing of one name a line cannot carry. The one rule for a name: the folder names its
    // Shortcuts by it, the command looks a name up by it, and the runner reads the listing by it, so
    // every listed name runs.
    static std::optional<QString> shortcutName(const QString& text);

    const QString& path() const { return m_path; }
    // The Shortcuts sorted by name, case-insensitively; two files that give one name keep both.
    std::vector<Entry> entries() const;
    // The first Shortcut whose name is exactly shortcutName(`name`).
    std::optional<Entry> find(const QString& name) const;

private:
    QString m_path;
};
