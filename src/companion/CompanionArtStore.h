#pragma once

#include "companion/AnimatedArt.h"
#include "companion/CompanionCharacter.h"
#include "support/Task.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>
#include <vector>

class SettingsStore;

// The companion's animation art. It finds the animations shipped with the application (a folder of
// "webp", "gif" and "apng" files; only the one named companion is offered), selects one, and makes
// its decoded animation available as `art`: from the animations decoded in this run, from the frame
// cache on disk, or as a still poster frame that fills in while the file decodes in passes on a
// worker. It also fills the frame cache in the background for every selectable animation without
// a cache file. No art means the views draw the vector ghost.
class CompanionArtStore final : public QObject {
    Q_OBJECT

public:
    // The folder of the art shipped inside the application (a Qt resource folder).
    static QString bundledArtFolder();

    explicit CompanionArtStore(SettingsStore& settings, QObject* parent = nullptr);
    // The same over another art folder and frame-cache folder (tests, benchmarks).
    CompanionArtStore(SettingsStore& settings, const QString& artFolder, const QString& cacheFolder,
                      QObject* parent = nullptr);
    ~CompanionArtStore() override;

    const QList<CompanionCharacter>& characters() const { return m_characters; }
    const std::optional<AnimatedArt>& art() const { return m_art; }
    QString selectedID() const { return m_selectedID; }
    // The folder of the decoded frames' cache files.
    QString cacheFolder() const { return m_cacheFolder; }

    // Rebuilds `characters` from the files at the top level of `artFolder`.
    void rescan(const QString& artFolder);
    // Selects the character `id` (or the first one with a file) and brings its art to `art`.
    void select(const QString& id);
    void selectFirstAvailable();
    // Starts one worker that decodes and caches every selectable animation without a cache file.
    // Returns whether a worker was started.
    bool warmFrameCache();

    // The number of animations kept decoded in memory before the memory cache is emptied.
    static constexpr qsizetype memoryCacheLimit = 5;
    qsizetype memoryCacheSize() const { return m_cache.size(); }

Q_SIGNALS:
    void artChanged();
    void charactersChanged();
    void selectedIDChanged(const QString& id);

private:
    void setArt(std::optional<AnimatedArt> art);
    void setSelectedID(const QString& id);
    void remember(const QString& id, const AnimatedArt& art);
    // Keeps `decode` among the workers that closing the store stops.
    void keepUntilClosed(Task decode);
    void applySnapshot(const QString& id, const AnimatedArt& snapshot);
    void applyDecoded(const QString& id, std::optional<AnimatedArt> result);
    std::optional<CompanionCharacter> firstWithFile() const;

    SettingsStore* m_settings;
    QString m_cacheFolder;
    QList<CompanionCharacter> m_characters;
    std::optional<AnimatedArt> m_art;
    QString m_selectedID;
    QMap<QString, AnimatedArt> m_cache;
    // Decodes and cache fills that may still run on workers; closing the store stops them.
    std::vector<Task> m_decodes;
};
