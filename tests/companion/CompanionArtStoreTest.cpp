/*
 * Runs CompanionArtStore on a temporary folder of art and a cache folder, and checks which
 * character it offers, which frame counts it shows while decoding and what it leaves in the frame
 * cache. Stores made in one test share folders and settings, so a second store stands for the next
 * launch. Decoding and cache writing run as tasks whose results arrive through the event loop, so
 * the tests process events until the art is in and no task runs before they read the cache.
 */
#include "GifFixture.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionFrameCache.h"
#include "support/Task.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QImageWriter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A folder of shipped art and a frame-cache folder, with a settings store.
class ArtStoreFixture : public ::testing::Test {
protected:
    // Stores are locals of the test bodies and are gone by now, but their tasks may still be
    // running; m_folder is destroyed after this.
    void TearDown() override
    {
        // Decodes and cache fills end before the folders go.
        EXPECT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    }

    QString artFolder() const { return m_folder.path() + u"/art"_s; }
    QString cacheFolder() const { return m_folder.path() + u"/cache"_s; }

    void addFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(artFolder());
        QFile file(QDir(artFolder()).filePath(name));
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Ten frames give each decoding pass a count of its own: every fourth frame (0, 4, 8) makes 3,
    // every second makes 5, and the last pass has all 10.
    static QByteArray tenFrames()
    {
        std::vector<GifFixture::Frame> frames;
        for (int i = 0; i < 10; ++i)
            frames.push_back(GifFixture::filled({0, 0, 3, 3}, std::uint8_t(i % 4), 10));
        return GifFixture::write(3, 3, frames);
    }

    // The store with the frame counts `art` took, in order.
    struct Observed {
        std::unique_ptr<CompanionArtStore> store;
        // Shared with the slot, so the vector stays in place when Observed is moved and can be
        // read after the store is reset.
        std::shared_ptr<std::vector<qsizetype>> counts = std::make_shared<std::vector<qsizetype>>();
    };
    Observed makeStore()
    {
        Observed observed;
        observed.store = std::make_unique<CompanionArtStore>(m_settings, artFolder(), cacheFolder());
        auto counts = observed.counts;
        CompanionArtStore* store = observed.store.get();
        // The first entry is the state right after construction: 0 with no art yet, or the full
        // count when the cache supplied it.
        counts->push_back(store->art() ? store->art()->frameCount() : 0);
        // The store is the context object as well, so the connection ends with it and the raw
        // pointer is not used afterwards.
        QObject::connect(store, &CompanionArtStore::artChanged, store,
                         [store, counts] { counts->push_back(store->art() ? store->art()->frameCount() : 0); });
        return observed;
    }

    TestSupport::TemporaryFolder m_folder;
    // Kept in memory: a selection passes from store to store within a test, but not to the next
    // test.
    SettingsStore m_settings{std::make_shared<InMemorySettingsRepository>()};
};

}  // namespace

TEST_F(ArtStoreFixture, FirstLaunchShowsAPosterThenTheDecodedAnimationAndCachesIt)
{
    addFile(u"Companion.GIF"_s, tenFrames());
    Observed first = makeStore();
    // The file is read on a worker, the poster too: the caller's thread decodes nothing.
    EXPECT_FALSE(first.store->art());
    // The id is lower case although the file is Companion.GIF, and the store also writes it to the
    // settings as the selection.
    EXPECT_EQ(first.store->selectedID(), u"companion"_s);
    EXPECT_EQ(m_settings.selectedCharacterID(), u"companion"_s);
    ASSERT_EQ(first.store->characters().size(), 1);
    EXPECT_EQ(first.store->characters()[0].displayName, u"Ghost"_s);

    // Ten frames alone are not enough to wait for: a task may still be writing the cache file that
    // is read below.
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return first.store->art() && first.store->art()->frameCount() == 10 && Task::runningCount() == 0; }));
    // The poster (the first frame, still), then snapshots that only grow: 3, 5, then all 10 frames.
    EXPECT_EQ(*first.counts, (std::vector<qsizetype>{0, 1, 3, 5, 10}));
    const QString source = QDir(artFolder()).filePath(u"Companion.GIF"_s);
    ASSERT_TRUE(readCompanionFrameCache(source, cacheFolder()));

    // The next launch shows the whole animation at once, from the cache, with no background work.
    Observed second = makeStore();
    // No event has been processed since this store was made, so its art was set during
    // construction.
    ASSERT_TRUE(second.store->art());
    EXPECT_EQ(second.store->art()->frameCount(), 10);
    EXPECT_FALSE(second.store->warmFrameCache());
    EXPECT_EQ(Task::runningCount(), 0);
}

TEST_F(ArtStoreFixture, AStoreClosedWhileItDecodesStopsAndWritesNoCacheFile)
{
    // The shipped animation takes its worker far longer to decode than closing the store takes.
    QFile shipped(CompanionArtStore::bundledArtFolder() + u"/Companion.gif"_s);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    addFile(u"Companion.gif"_s, shipped.readAll());
    // The store is destroyed before the event loop runs again, while its decode may have barely
    // begun.
    makeStore().store.reset();
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    // Hidden files are listed too, so a partly written file under a dot name would also fail the
    // test. A cache folder that was never made lists as empty.
    EXPECT_TRUE(QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden).join(u", "_s).toStdString();
}

TEST_F(ArtStoreFixture, DamagedCacheIsDiscardedAndRebuilt)
{
    addFile(u"companion.gif"_s, tenFrames());
    const QString source = QDir(artFolder()).filePath(u"companion.gif"_s);
    const QString cacheFile = *companionFrameCacheURL(source, cacheFolder());
    QDir().mkpath(cacheFolder());
    QFile damaged(cacheFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The length is given because the bytes contain zeros: without it the array would end at the
    // first one and hold 5 bytes instead of 8.
    damaged.write(QByteArray("1CFZ\x0a\0\0\0", 8));  // claims ten frames, holds none
    // Closing flushes the buffered bytes to disk before the store looks for them.
    damaged.close();

    Observed store = makeStore();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return store.store->art() && store.store->art()->frameCount() == 10 && Task::runningCount() == 0; }));
    EXPECT_EQ(*store.counts, (std::vector<qsizetype>{0, 1, 3, 5, 10}));  // the cache was not used
    EXPECT_TRUE(readCompanionFrameCache(source, cacheFolder()));
}

TEST_F(ArtStoreFixture, OnlyTheCompanionIsOfferedAndWebpWinsOverGif)
{
    // An empty `stored` means no selection is saved beforehand; `suffix` is compared with its
    // case, so GIF and gif differ.
    struct Case {
        const char* what;
        QStringList files;
        std::optional<QString> stored;
        qsizetype characters;
        QString selected;
        QString suffix;
    };
    const Case cases[] = {
        {"webp before gif", {u"companion.webp"_s, u"companion.gif"_s}, std::nullopt, 1, u"companion"_s, u"webp"_s},
        {"other art is not offered", {u"Companion.GIF"_s, u"spark.webp"_s}, std::nullopt, 1, u"companion"_s, u"GIF"_s},
        {"a stored selection that is not offered", {u"companion.gif"_s, u"spark.gif"_s}, u"spark"_s, 1, u"companion"_s, u"gif"_s},
        {"no companion art", {u"spark.gif"_s}, std::nullopt, 0, QString(), QString()},
    };
    for (const Case& c : cases) {
        // Clears the art of the case before, which would otherwise be offered too; addFile makes
        // the folder again.
        QDir(artFolder()).removeRecursively();
        for (const QString& name : c.files)
            addFile(name, tenFrames());
        // Also wipes the selection that the store of the previous case saved.
        m_settings.setSelectedCharacterID(c.stored);
        CompanionArtStore store(m_settings, artFolder(), cacheFolder());
        EXPECT_EQ(store.characters().size(), c.characters) << c.what;
        EXPECT_EQ(store.selectedID(), c.selected) << c.what;
        if (c.characters > 0) {
            EXPECT_TRUE(store.characters()[0].url->endsWith(c.suffix)) << c.what;
            // The saved selection is corrected as well: in the third case "spark" is replaced by
            // "companion".
            EXPECT_EQ(m_settings.selectedCharacterID(), u"companion"_s) << c.what;
        } else {
            // The list is empty in this case, so its first element must not be read.
            EXPECT_FALSE(store.art()) << c.what;
            EXPECT_FALSE(store.warmFrameCache()) << c.what;
        }
        // The tasks have to end before the next round removes the folder they read from.
        ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    }
}

TEST_F(ArtStoreFixture, UndecodableArtKeepsNoArt)
{
    // The bytes start with a GIF signature but hold no frame, so the file is offered by its name
    // and fails only when decoded.
    addFile(u"companion.gif"_s, QByteArray("GIF89a but nothing else"));
    Observed store = makeStore();
    EXPECT_FALSE(store.store->art());
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_FALSE(store.store->art());
    // Art that fails to decode does not remove its character: it stays selected, without a
    // picture.
    EXPECT_EQ(store.store->selectedID(), u"companion"_s);
}

TEST_F(ArtStoreFixture, WebpArtIsShownAndCached)
{
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("webp"))
        << "Qt's WebP plugin is missing: scripts/setup installs qt6-image-formats-plugins";
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(QColor(0, 128, 255));
    QByteArray webp;
    QBuffer buffer(&webp);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    // At quality 100 the plugin writes lossless WebP, so the pixels below can be compared exactly.
    writer.setQuality(100);
    ASSERT_TRUE(writer.write(picture));
    addFile(u"companion.webp"_s, webp);

    Observed first = makeStore();
    ASSERT_EQ(first.store->characters().size(), 1);
    // The decode's worker ends just after it posts its result: the result is in once the store
    // keeps the decoded art, not when no worker runs.
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return first.store->memoryCacheSize() == 1 && Task::runningCount() == 0; }));
    ASSERT_TRUE(first.store->art());
    ASSERT_EQ(first.store->art()->frameCount(), 1);
    EXPECT_EQ(first.store->art()->frames[0].pixel(3, 3), qRgb(0, 128, 255));
    const QString source = QDir(artFolder()).filePath(u"companion.webp"_s);
    ASSERT_TRUE(readCompanionFrameCache(source, cacheFolder()));

    Observed second = makeStore();
    ASSERT_TRUE(second.store->art());
    // The colour is still exact after the way through the cache file, again before any event is
    // processed.
    EXPECT_EQ(second.store->art()->frames[0].pixel(3, 3), qRgb(0, 128, 255));
    EXPECT_EQ(Task::runningCount(), 0);
}
