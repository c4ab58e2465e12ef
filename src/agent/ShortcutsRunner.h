#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class ShortcutsCommand;

// Lists and runs the user's Shortcuts through the Shortcuts command: matches a requested name
// against the listing, hands the input over in a private file, and turns the command's output or
// failure into the model's text or a DesktopActionError. Blocks the calling worker while the command
// runs; calls on several workers each run their own command.
class ShortcutsRunner final {
public:
    static constexpr std::chrono::milliseconds listingTimeLimit{5000};
    static constexpr std::chrono::milliseconds runTimeLimit{20000};

    // `inputFolder`: where input files are made; the user's runtime folder when empty.
    explicit ShortcutsRunner(std::shared_ptr<ShortcutsCommand> command, QString inputFolder = QString());

    // Whether the command is there to be started.
    bool hasCommand() const;

    // The names the command lists, in its order, each read by ShortcutsFolder::shortcutName() (blanks
    // at the ends trimmed; empty lines and names that cannot be one line left out). Throws DesktopActionError
    // (shortcutsUnavailable) or CancelledError.
    QStringList listShortcuts(std::stop_token token);

    // Runs the Shortcut that matches `name` with `input` and returns the sentence for the model.
    // Throws DesktopActionError or CancelledError.
    QString runShortcut(const QString& name, const std::optional<QString>& input, std::stop_token token);

    // Runs the command and returns its whole output. `shortcutName` is the Shortcut being run, nothing
    // for the listing; it decides how a failure is reported.
    QString runCommand(const QStringList& arguments, std::chrono::milliseconds timeLimit,
                       const std::optional<QString>& shortcutName, std::stop_token token);

    // The form two names are compared in: typographic apostrophes as plain ones, case, accents and
    // character widths folded, blanks trimmed.
    static QString normalizedName(const QString& name);

    const QString& inputFolder() const { return m_inputFolder; }

private:
    std::shared_ptr<ShortcutsCommand> m_command;
    QString m_inputFolder;
};
