/*
 * Selects the companion's animation and publishes its art from the fastest place that has it:
 * memory, then the disk cache, then a decode on a worker. A decode first posts a still poster,
 * then fuller snapshots, and ends in applyDecoded, which fills the memory cache. Workers hold
 * copies of the paths and reach the store through the main thread, so the store's members need no
 * lock. Each result carries the id it was started for and is dropped when the selection has moved
 * on.
 */
#include "companion/CompanionArtStore.h"

#include "app/SettingsStore.h"
#include "companion/AnimatedArtDecoding.h"
#include "companion/AnimatedImageSource.h"
#include "companion/CompanionFrameCache.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "support/Task.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString companionID = u"companion"_s;

}  // namespace

QString CompanionArtStore::bundledArtFolder() { return u":/companion"_s; }

CompanionArtStore::CompanionArtStore(SettingsStore& settings, QObject* parent)
    : CompanionArtStore(settings, bundledArtFolder(), companionFrameCacheFolder(), parent)
{
}

CompanionArtStore::CompanionArtStore(SettingsStore& settings, const QString& artFolder, const QString& cacheFolder,
                                     QObject* parent)
    : QObject(parent), m_settings(&settings), m_cacheFolder(cacheFolder)
{
    // Set directly, without a signal, so that rescan can tell whether the remembered character
    // still has a file and pick another if not.
    m_selectedID = m_settings->selectedCharacterID().value_or(QString());
    rescan(artFolder);
    // Read again because rescan may have selected, and so stored, another character.
    const std::optional<QString> stored = m_settings->selectedCharacterID();
    const bool storedExists = stored && std::any_of(m_characters.begin(), m_characters.end(),
                                                    [&](const CompanionCharacter& c) { return c.id == *stored; });
    if (storedExists) {
        select(*stored);
    } else if (const std::optional<CompanionCharacter> first = firstWithFile()) {
        select(first->id);
    } else {
        selectFirstAvailable();
    }
    warmFrameCache();
}

// A decode still running has nobody left to show its frames to; it stops and writes no cache file
// into a folder its owner may be about to remove.
CompanionArtStore::~CompanionArtStore()
{
    for (Task& decode : m_decodes)
        decode.cancel();
}

// The order of the extensions is a priority: an id is taken once, so companion.webp hides
// companion.gif. Ids are lowercased, so Companion.GIF counts as the same character. The art is
// reloaded only when the selected id has vanished; a new file under the same id changes the list
// alone.
void CompanionArtStore::rescan(const QString& artFolder)
{
    QList<CompanionCharacter> found;
    QStringList seen;
    const QDir dir(artFolder);
    for (const QString& extension : {u"webp"_s, u"gif"_s, u"apng"_s}) {
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            if (file.suffix().compare(extension, Qt::CaseInsensitive) != 0)
                continue;
            const QString id = file.completeBaseName().toLower();
            if (seen.contains(id))
                continue;
            seen.push_back(id);
            found.push_back(CompanionCharacter{id, id == companionID ? u"Ghost"_s : id, file.filePath()});
        }
    }
    QList<CompanionCharacter> selectable;
    for (const CompanionCharacter& character : found) {
        if (character.id == companionID)
            selectable.push_back(character);
    }
    // The comparison covers the file path too, so a move from a gif to a webp is announced.
    if (selectable != m_characters) {
        m_characters = selectable;
        Q_EMIT charactersChanged();
    }
    Log::app().info(u"Ghost art rescan: %1 selectable (%2 bundled)", qint64(selectable.size()), qint64(found.size()));
    if (!m_selectedID.isEmpty()
        && std::none_of(m_characters.begin(), m_characters.end(),
                        [&](const CompanionCharacter& c) { return c.id == m_selectedID; }))
        selectFirstAvailable();
}

std::optional<CompanionCharacter> CompanionArtStore::firstWithFile() const
{
    for (const CompanionCharacter& character : m_characters) {
        if (character.url)
            return character;
    }
    return std::nullopt;
}

// Stops at the first source that has the art. An unknown id falls back to the first character with
// a file, and with none the selection and the art are both emptied. The id is set before the art,
// since applySnapshot and applyDecoded compare against it.
void CompanionArtStore::select(const QString& id)
{
    std::optional<CompanionCharacter> character;
    for (const CompanionCharacter& candidate : m_characters) {
        if (candidate.id == id)
            character = candidate;
    }
    if (!character)
        character = firstWithFile();
    if (!character) {
        setSelectedID(QString());
        setArt(std::nullopt);
        return;
    }
    setSelectedID(character->id);
    // Stored before any art is loaded, so the choice is kept even when decoding fails.
    m_settings->setSelectedCharacterID(character->id);

    if (const auto cached = m_cache.constFind(character->id); cached != m_cache.constEnd()) {
        setArt(*cached);
        return;
    }
    if (!character->url) {
        setArt(std::nullopt);
        return;
    }
    const QString file = *character->url;
    if (std::optional<AnimatedArt> fromDisk = readCompanionFrameCache(file, m_cacheFolder)) {
        remember(character->id, *fromDisk);
        setArt(std::move(fromDisk));
        return;
    }

    // Nothing of another character stays on screen while this one's file is read on a worker.
    setArt(std::nullopt);
    const QString selected = character->id;
    const QString cacheFolder = m_cacheFolder;
    // The store may be gone when a posted snapshot runs. The pointer is therefore tested inside
    // the posted call, on the main thread, and not on the worker.
    QPointer<CompanionArtStore> self(this);
    const auto show = [self, selected](AnimatedArt art) {
        MainThread::post([self, selected, art = std::move(art)] {
            if (CompanionArtStore* store = self.data())
                store->applySnapshot(selected, art);
        });
    };
    keepUntilClosed(Task::start(
        this,
        [file, cacheFolder, show](std::stop_token stop) -> std::optional<AnimatedArt> {
            // The file is read and decoded once, here; the decoding jobs share it.
            const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::open(file);
            if (!source)
                return std::nullopt;
            // The poster: the first frame, still, while the whole animation decodes.
            if (const QImage first = source->image(0); !first.isNull())
                show(AnimatedArt{{AnimatedArtDecoding::rasterizedFrame(first)}, {1.0}});
            // Passes report through the same callback as the poster, on this worker, and each
            // report is posted on to the main thread.
            std::optional<AnimatedArt> result = AnimatedArtDecoding::decodeAnimatedArtInPasses(
                *source, show, int(std::thread::hardware_concurrency()), stop);
            // The cache is written on the worker, so it is filled even if another character has
            // been selected meanwhile. A failed write does not affect the result.
            if (result && !stop.stop_requested())
                writeCompanionFrameCache(*result, file, cacheFolder);
            return result;
        },
        [this, selected](TaskOutcome<std::optional<AnimatedArt>> outcome) {
            applyDecoded(selected, outcome.succeeded() ? outcome.value() : std::nullopt);
        }));
}

// Accepts a snapshot only if it has more frames than the art on show, so a late one cannot replace
// fuller art. If all 24 frames of a file decode, the passes have covered 6, 12 and 24 frames, each
// more than the one-frame poster.
void CompanionArtStore::applySnapshot(const QString& id, const AnimatedArt& snapshot)
{
    if (m_selectedID != id || snapshot.isEmpty())
        return;
    if (m_art && snapshot.frameCount() <= m_art->frameCount())
        return;
    setArt(snapshot);
}

void CompanionArtStore::applyDecoded(const QString& id, std::optional<AnimatedArt> result)
{
    if (m_selectedID != id)
        return;
    if (!result) {
        Log::app().error(u"Failed to decode ghost art %1; using the vector ghost", Log::pub(id));
        return;
    }
    // Remembered and counted before the move below, which leaves nothing usable in result.
    remember(id, *result);
    const qint64 frames = result->frameCount();
    setArt(std::move(result));
    Log::app().info(u"Selected ghost art %1 (%2 frames)", Log::pub(id), frames);
}

void CompanionArtStore::selectFirstAvailable()
{
    if (const std::optional<CompanionCharacter> first = firstWithFile()) {
        select(first->id);
    } else if (!m_characters.isEmpty()) {
        select(m_characters.first().id);
    } else {
        setSelectedID(QString());
        setArt(std::nullopt);
    }
}

// Lists the files on the calling thread and decodes them one after another on a single worker. A
// stop request is seen between files: a decode under way runs to its end, but its result is not
// written.
bool CompanionArtStore::warmFrameCache()
{
    QStringList files;
    for (const CompanionCharacter& character : m_characters) {
        if (!character.url)
            continue;
        const std::optional<QString> cachePath = companionFrameCacheURL(*character.url, m_cacheFolder);
        if (!cachePath || QFileInfo::exists(*cachePath))
            continue;
        files.push_back(*character.url);
    }
    if (files.isEmpty())
        return false;
    const QString cacheFolder = m_cacheFolder;
    keepUntilClosed(Task::detach([files, cacheFolder](std::stop_token token) {
        for (const QString& file : files) {
            if (token.stop_requested())
                return;
            const std::optional<AnimatedArt> art = AnimatedArtDecoding::decodeAnimatedArt(file);
            if (art && !token.stop_requested())
                writeCompanionFrameCache(*art, file, cacheFolder);
        }
    }));
    return true;
}

void CompanionArtStore::keepUntilClosed(Task decode)
{
    // Finished tasks are dropped here, whenever a new one arrives, so the list does not grow with
    // each selection.
    std::erase_if(m_decodes, [](const Task& kept) { return kept.isFinished(); });
    m_decodes.push_back(std::move(decode));
}

// Empties the whole cache instead of evicting one entry. With a limit of 5, a fifth animation
// still fits; the next call clears all five and leaves one. Art on show is unaffected, as m_art
// holds its own copy.
void CompanionArtStore::remember(const QString& id, const AnimatedArt& art)
{
    if (m_cache.size() > memoryCacheLimit - 1)
        m_cache.clear();
    m_cache.insert(id, art);
}

void CompanionArtStore::setArt(std::optional<AnimatedArt> art)
{
    // Compared before the move. The first frame's cacheKey identifies its pixel data without
    // reading pixels, so setting the same cached art again stays silent, while a fresh decode of
    // equal pixels counts as a change.
    const bool same = (!m_art && !art)
                      || (m_art && art && m_art->delays == art->delays && m_art->frames.size() == art->frames.size()
                          && (m_art->frames.isEmpty() || m_art->frames.first().cacheKey() == art->frames.first().cacheKey()));
    m_art = std::move(art);
    if (!same)
        Q_EMIT artChanged();
}

void CompanionArtStore::setSelectedID(const QString& id)
{
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    Q_EMIT selectedIDChanged(id);
}
