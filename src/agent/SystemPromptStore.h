#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

class SettingsStore;

// The user's custom instructions: the text in memory over the sealed file "instructions.txt".
// Main thread only.
class SystemPromptStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed WRITE setLoadFailed NOTIFY loadFailedChanged)

public:
    static QString fileName();

    // Loads the instructions from `file` (default: "instructions.txt" in the application's data
    // folder), then moves legacy instructions out of the defaults.
    SystemPromptStore(SettingsStore& settings, const std::optional<QString>& file, QObject* parent = nullptr);

    QString prompt() const { return m_prompt; }
    // Replaces the instructions in memory; writes nothing.
    void setPrompt(const QString& prompt);
    // True after an instructions file that exists could not be opened.
    bool loadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed);

    // Reads the instructions file. A missing file changes nothing; one that does not open sets
    // loadFailed.
    void load();
    // Moves instructions older builds kept in the defaults into the file. Those keys are left where
    // they are.
    void migrateFromDefaults();
    // Empties the instructions and deletes the file, unless it failed to load.
    void clear();

Q_SIGNALS:
    void promptChanged(const QString& prompt);
    void loadFailedChanged(bool failed);

private:
    SettingsStore* m_settings;
    QString m_file;
    QString m_prompt;
    bool m_loadFailed = false;
};
