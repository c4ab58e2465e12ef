#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

class SettingsStore;

// The memory notes about the user: an ordered list in memory over the sealed notes file
// "memory.md", and the receipts of recent changes. Main thread only.
class MemoryStore final : public QObject {
    Q_OBJECT

public:
    struct Fact {
        QUuid id;
        QString text;
        QDateTime recordedAt;
        bool operator==(const Fact&) const = default;
    };

    struct Receipt {
        QUuid id;
        QUuid factID;
        QString text;
        std::optional<QString> previousText;
        bool operator==(const Receipt&) const = default;
    };

    static QString fileName();
    // The header of the notes file, before the note lines.
    static QString fileHeader();
    // The application's data folder named by the bundle identifier.
    static QString defaultDirectory();

    // Creates the folder (`directory`, or the default one), then loads the notes file.
    MemoryStore(SettingsStore& settings, const std::optional<QString>& directory, QObject* parent = nullptr);

    const QList<Fact>& facts() const { return m_facts; }
    // Replaces the notes in memory; writes nothing.
    void setFacts(const QList<Fact>& facts);
    const QList<Receipt>& receipts() const { return m_receipts; }
    void setReceipts(const QList<Receipt>& receipts);
    // True after a notes file that exists could not be opened; the file is then never written.
    bool loadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed);

    // Folds the partition files of older builds into the notes file. Those files are left where
    // they are and not read.
    void mergePartitionFiles();
    // Reads the notes file into memory. A missing file changes nothing; a file that does not open
    // (locked data, lost key, not UTF-8) sets loadFailed and keeps the notes in memory.
    void load();
    // Removes every note and receipt, resets loadFailed and writes the empty notes file.
    void clear();

    // The notes found in a file's text: the lines that begin with "- ", in order.
    static QStringList parseNotes(const QString& text);

Q_SIGNALS:
    void factsChanged();
    void receiptsChanged();
    void loadFailedChanged(bool failed);

private:
    QString filePath() const;
    void save();

    SettingsStore* m_settings;
    std::optional<QString> m_directory;
    QList<Fact> m_facts;
    QList<Receipt> m_receipts;
    bool m_loadFailed = false;
};
