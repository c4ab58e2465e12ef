#include "support/Clock.h"
#include "support/TemporaryFolder.h"
#include "ui/backdrops/BackdropImageCache.h"
#include "ui/backdrops/BackdropImportError.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/backdrops/BackdropNames.h"
#include "ui/backdrops/BackdropRotation.h"
#include "ui/shell/BackdropView.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

class BackdropLibraryTest : public ::testing::Test {
protected:
    // The backdrops folder lies under the data folder and does not exist before the first import.
    QString folder() const { return BackdropLibrary::folderIn(data.path()); }

    // Writes an image of `size` in `format` (a gradient, so the encoders have something to do).
    QString writeImage(const QString& name, QSize size, const char* format, QImage::Format pixels = QImage::Format_RGB32)
    {
        QImage image(size, pixels);
        image.fill(Qt::darkCyan);
        const QString path = sources.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }

    // The pixel size of the file an import wrote, read as a JPEG.
    QSize importedPixels(const QString& identifier) const
    {
        QImageReader reader(QDir(folder()).filePath(identifier), "jpeg");
        return reader.size();
    }

    TemporaryFolder data;
    TemporaryFolder sources;
    BackdropLibrary library{folder()};
};

struct ImportCase {
    const char* name;
    QSize source;
    const char* format;
    QSize imported;
};

TEST_F(BackdropLibraryTest, ImportsScaleTheLongerSideToAtMost2400PixelsAsJpeg)
{
    const ImportCase cases[] = {
        {"landscape.png", {4000, 3000}, "PNG", {2400, 1800}},
        {"strip.jpg", {3000, 10}, "JPEG", {2400, 8}},
        {"portrait.jpg", {900, 3600}, "JPEG", {600, 2400}},
        {"small.png", {1200, 800}, "PNG", {1200, 800}},
        {"dot.png", {1, 1}, "PNG", {1, 1}},
        {"exact.jpg", {2400, 100}, "JPEG", {2400, 100}},
    };
    QStringList imported;
    for (const ImportCase& c : cases) {
        const QString identifier = library.importCustomBackdrop(writeImage(QString::fromUtf8(c.name), c.source, c.format));
        EXPECT_TRUE(BackdropLibrary::isCustomIdentifier(identifier)) << identifier.toStdString();
        EXPECT_EQ(importedPixels(identifier), c.imported) << c.name;
        imported.append(identifier);
    }
    // The listing follows the library's own imports at once, sorted.
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(library.listCustomBackdrops(), imported);
    EXPECT_EQ(library.loadBackdropImage(imported.first())->size(), importedPixels(imported.first()));
}

TEST_F(BackdropLibraryTest, AVeryLargeImageIsScaledDown)
{
    // 10,000 x 10,000 pixels: beyond what Qt decodes by default, and (as PNG) decoded before scaling.
    for (const char* format : {"JPEG", "PNG"}) {
        const QString path =
            writeImage(u"huge."_s + QString::fromLatin1(format).toLower(), {10000, 10000}, format, QImage::Format_Grayscale8);
        const QString identifier = library.importCustomBackdrop(path);
        EXPECT_EQ(importedPixels(identifier), QSize(2400, 2400)) << format;
    }
}

TEST_F(BackdropLibraryTest, AFileThatIsNoImageIsAClearErrorAndWritesNothing)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(sources.filePath(u"whole.png"_s), "PNG");
    const QByteArray png = sources.read(u"whole.png"_s);
    const std::pair<const char*, QByteArray> cases[] = {
        {"notes.txt", "These are my notes, not a picture.\n"},
        {"empty.png", QByteArray()},
        {"cut.png", png.left(40)},
        {"missing.jpg", QByteArray()},
    };
    for (const auto& [name, bytes] : cases) {
        const QString path = QString::fromUtf8(name) == u"missing.jpg"_s ? sources.filePath(u"missing.jpg"_s)
                                                                        : sources.write(QString::fromUtf8(name), bytes);
        try {
            library.importCustomBackdrop(path);
            ADD_FAILURE() << name << " was imported";
        } catch (const BackdropImportError& error) {
            EXPECT_EQ(error.kind(), BackdropImportError::Kind::fileReadCorruptFile) << name;
            EXPECT_EQ(error.message(), u"The file could not be opened as a picture."_s);
        }
    }
    // Nothing was written: the folder was not even created.
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_TRUE(library.listCustomBackdrops().isEmpty());
}

TEST_F(BackdropLibraryTest, ImportingTheSameFileTwiceMakesTwoPictures)
{
    const QString path = writeImage(u"same.png"_s, {300, 200}, "PNG");
    const QString first = library.importCustomBackdrop(path);
    const QString second = library.importCustomBackdrop(path);
    EXPECT_NE(first, second);
    EXPECT_EQ(library.listCustomBackdrops().size(), 2);
}

TEST_F(BackdropLibraryTest, RemovalDeletesOnlyTheUsersOwnPictures)
{
    const QString identifier = library.importCustomBackdrop(writeImage(u"mine.png"_s, {300, 200}, "PNG"));
    ASSERT_TRUE(library.loadBackdropImage(identifier));
    ASSERT_EQ(library.cache().count(), 1);

    library.removeCustomBackdrop(u"dune-evening"_s);
    EXPECT_TRUE(library.loadBackdropImage(u"dune-evening"_s));

    library.removeCustomBackdrop(identifier);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(identifier)));
    EXPECT_TRUE(library.listCustomBackdrops().isEmpty());
    EXPECT_FALSE(library.loadBackdropImage(identifier));
    // Removing it again is no error.
    library.removeCustomBackdrop(identifier);
}

TEST_F(BackdropLibraryTest, IdentifiersThatCouldNameAnotherFileAreRefused)
{
    // A picture and a precious file beside and above the backdrops folder.
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QDir().mkpath(folder());
    picture.save(QDir(folder()).filePath(u"../outside.jpg"_s), "JPEG");
    const QString upper = u"custom-0A1B2C3D-0000-4000-8000-00000000000A.jpg"_s;
    picture.save(QDir(folder()).filePath(u"../"_s + upper), "JPEG");
    const QString precious = data.write(u"precious.jpg"_s, "keep me");

    const QStringList refused{
        u"../outside.jpg"_s,
        u"custom-../outside.jpg"_s,
        u"custom-../"_s + upper,
        u"custom-0a1b2c3d-0000-4000-8000-00000000000a.jpg"_s,
        u"custom-0A1B2C3D-0000-4000-8000-00000000000A.jpg/../../../precious.jpg"_s,
        u"/etc/passwd"_s,
        u"Dune-Evening"_s,
        u"dune-evening.jpg"_s,
    };
    for (const QString& identifier : refused) {
        EXPECT_FALSE(BackdropLibrary::isCustomIdentifier(identifier)) << identifier.toStdString();
        EXPECT_FALSE(library.loadBackdropImage(identifier)) << identifier.toStdString();
        library.removeCustomBackdrop(identifier);
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(folder()).filePath(u"../outside.jpg"_s)));
    EXPECT_TRUE(QFileInfo::exists(precious));
}

TEST_F(BackdropLibraryTest, TheTenBuiltInPicturesLoadUnderTwoWordIdentifiers)
{
    const QStringList& builtIns = BackdropLibrary::builtInBackdropIDs();
    ASSERT_EQ(builtIns.size(), 10);
    const QRegularExpression form(u"\\A[a-z]+-[a-z]+\\z"_s);
    for (const QString& identifier : builtIns) {
        EXPECT_TRUE(form.match(identifier).hasMatch()) << identifier.toStdString();
        const std::optional<QImage> image = library.loadBackdropImage(identifier);
        ASSERT_TRUE(image) << identifier.toStdString();
        EXPECT_GE(image->width(), 1200) << identifier.toStdString();
    }
    // The cache kept the three last ones.
    EXPECT_EQ(library.cache().count(), 3);
    EXPECT_EQ(library.rotationPool(), builtIns);
}

TEST_F(BackdropLibraryTest, FilesAddedByOtherProgramsAppearAfterTheNextImport)
{
    const QString first = library.importCustomBackdrop(writeImage(u"one.png"_s, {40, 40}, "PNG"));
    ASSERT_EQ(library.listCustomBackdrops(), QStringList{first});
    QFile::copy(QDir(folder()).filePath(first), QDir(folder()).filePath(u"custom-00000000-0000-4000-8000-000000000000.jpg"_s));
    QFile::copy(QDir(folder()).filePath(first), QDir(folder()).filePath(u"holiday.jpg"_s));
    EXPECT_EQ(library.listCustomBackdrops(), QStringList{first});

    const QString second = library.importCustomBackdrop(writeImage(u"two.png"_s, {40, 40}, "PNG"));
    QStringList expected{first, second, u"custom-00000000-0000-4000-8000-000000000000.jpg"_s};
    std::sort(expected.begin(), expected.end());
    // Names of no known form are not in the list: they could never be loaded.
    EXPECT_EQ(library.listCustomBackdrops(), expected);
}

// The names file is bytes from outside: only entries of an identifier of the exact custom form with
// a name of plain text are kept (cleaned); anything else is passed over, and a file too large is not
// read at all. The pictures stay whatever the file holds.
TEST_F(BackdropLibraryTest, TheNamesFileIsReadDefensively)
{
    const QString id = u"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg"_s;
    const QString other = u"custom-00000000-0000-4000-8000-000000000000.jpg"_s;
    using Names = QMap<QString, QString>;
    struct Case {
        const char* name;
        QByteArray bytes;
        Names names;
    };
    const QByteArray longName = QByteArray(300, 'a');
    const Case cases[] = {
        {"a name", R"({"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg":"beach.png"})", {{id, u"beach.png"_s}}},
        {"not JSON", "beach.png", {}},
        {"an array", R"(["custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg","beach.png"])", {}},
        {"keys of no custom form", R"({"../names.json":"a","custom-0f4c2a9e-6b1d-4e8a-9c3f-2d7b5e1a8f60.jpg":"b",)"
                                   R"("dune-evening":"c","custom-00000000-0000-4000-8000-000000000000.jpg":"d"})",
         {{other, u"d"_s}}},
        {"values that are no text", R"({"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg":7,)"
                                    R"("custom-00000000-0000-4000-8000-000000000000.jpg":{"name":"x"}})",
         {}},
        {"line breaks, controls and direction marks",
         "{\"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg\":\"  my\\nholiday\\u0007\\u202Egpj.exe \"}",
         {{id, u"my holiday gpj.exe"_s}}},
        {"nothing left once cleaned", R"({"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg":" \n\t "})", {}},
        {"a name too long", "{\"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg\":\"" + longName + "\"}",
         {{id, QString(BackdropNames::maximumNameCharacters, u'a')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackdropNames::parse(c.bytes), c.names);
    }
    // Half a surrogate pair is no character; a whole pair is kept.
    EXPECT_EQ(BackdropNames::cleaned(QString(QChar(0xD800)) + u"sea"_s + QChar(0xDC00)), u"sea"_s);
    EXPECT_EQ(BackdropNames::cleaned(u"\U0001F30A sea"_s), u"\U0001F30A sea"_s);

    // Read from the folder: a file over the limit is not read, however well formed.
    const QString picture = library.storeImport(QByteArray("\xFF\xD8\xFF"), u"kept.png"_s);
    ASSERT_EQ(library.customBackdropNames().value(picture), u"kept.png"_s);
    const QString namesFile = QDir(folder()).filePath(BackdropNames::fileName());
    const QByteArray valid = BackdropNames::serialize({{picture, u"big.png"_s}});
    QFile file(namesFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(valid.left(valid.size() - 1) + QByteArray(BackdropNames::maximumFileBytes, ' ') + '}');
    file.close();
    EXPECT_TRUE(BackdropNames::load(folder()).isEmpty());
    BackdropLibrary again(folder());
    EXPECT_EQ(again.customBackdropNames().value(picture), u"Your picture 1"_s);
    // A folder in the file's place is no names file either.
    ASSERT_TRUE(QFile::remove(namesFile) && QDir().mkpath(namesFile));
    EXPECT_TRUE(BackdropNames::load(folder()).isEmpty());
    EXPECT_EQ(BackdropLibrary(folder()).listCustomBackdrops(), QStringList{picture}) << "the picture stays";
}

TEST(BackdropImageCacheTest, KeepsThreeEntriesAndAtMost64MiB)
{
    BackdropImageCache cache;
    const QImage small(100, 100, QImage::Format_RGB32);
    for (const QString& key : {u"a"_s, u"b"_s, u"c"_s})
        cache.insert(key, small);
    ASSERT_TRUE(cache.find(u"a"_s));  // now the most recently used
    cache.insert(u"d"_s, small);
    EXPECT_FALSE(cache.find(u"b"_s));
    EXPECT_TRUE(cache.find(u"a"_s));
    EXPECT_EQ(cache.count(), 3);

    // 4,000 x 3,500 costs 56 MB and 2,400 x 1,800 17 MB: together they pass 64 MiB.
    const QImage large(4000, 3500, QImage::Format_RGB32);
    const QImage medium(2400, 1800, QImage::Format_RGB32);
    cache.insert(u"large"_s, large);
    cache.insert(u"medium"_s, medium);
    EXPECT_LE(cache.totalCost(), BackdropImageCache::defaultCostLimit);
    EXPECT_FALSE(cache.find(u"large"_s));
    EXPECT_TRUE(cache.find(u"medium"_s));

    // A picture larger than the whole cache is not kept, and evicts nothing.
    const QImage huge(5000, 5000, QImage::Format_RGB32);
    cache.insert(u"huge"_s, huge);
    EXPECT_FALSE(cache.find(u"huge"_s));
    EXPECT_TRUE(cache.find(u"medium"_s));
}

TEST(BackdropRotationTest, ChangesOnEveryWholeAndHalfHour)
{
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    EXPECT_EQ(BackdropRotation::index(start.addSecs(1799), 10), BackdropRotation::index(start, 10));
    EXPECT_NE(BackdropRotation::index(start.addSecs(1800), 10), BackdropRotation::index(start, 10));
    EXPECT_EQ(BackdropRotation::nextChange(start.addSecs(5)), start.addSecs(1800));
    // Before 1970 the periods keep their length and the index stays in range.
    const QDateTime early = QDateTime::fromSecsSinceEpoch(-1, Qt::UTC);
    EXPECT_EQ(BackdropRotation::slot(early), -1);
    EXPECT_EQ(BackdropRotation::index(early, 10), 9);
    EXPECT_EQ(BackdropRotation::index(start, 0), 0);
}

class BackdropViewTest : public BackdropLibraryTest {
protected:
    // The manual clock starts on a period's first second whose slot is a multiple of ten.
    ManualClock clock{QDateTime::fromSecsSinceEpoch(qint64(12 * 10 * 1000) * BackdropRotation::periodSeconds, Qt::UTC)};
};

TEST_F(BackdropViewTest, TheRotationShowsEveryPictureInOrderOnePerHalfHour)
{
    BackdropView view(library, clock, true, QString());
    const QStringList& builtIns = BackdropLibrary::builtInBackdropIDs();
    // Ten hours: each built-in picture twice, in list order.
    for (int period = 0; period < 20; ++period) {
        EXPECT_TRUE(view.isRotating());
        EXPECT_EQ(view.shownIdentifier(), builtIns.at(period % 10)) << "period " << period;
        clock.advance(std::chrono::minutes(29));
        EXPECT_EQ(view.shownIdentifier(), builtIns.at(period % 10)) << "within period " << period;
        clock.advance(std::chrono::minutes(1));
    }

    // The user's pictures join the end of the pool; the clock moves to a period whose slot is a
    // multiple of the pool's eleven pictures.
    const QString mine = library.importCustomBackdrop(writeImage(u"mine.png"_s, {300, 200}, "PNG"));
    clock.setNow(QDateTime::fromSecsSinceEpoch(qint64(11 * 10 * 1000) * BackdropRotation::periodSeconds, Qt::UTC));
    BackdropView withMine(library, clock, true, QString());
    QStringList shown;
    for (int period = 0; period < 12; ++period) {
        shown.append(withMine.shownIdentifier().value_or(QString()));
        clock.advance(std::chrono::minutes(30));
    }
    EXPECT_EQ(shown, builtIns + QStringList{mine} + QStringList{builtIns.first()});
}

TEST_F(BackdropViewTest, AChoiceShowsThatPictureAndOneThatIsGoneFallsBackToTheRotation)
{
    const QString mine = library.importCustomBackdrop(writeImage(u"mine.png"_s, {300, 200}, "PNG"));
    BackdropView view(library, clock, false, mine);
    EXPECT_FALSE(view.isRotating());
    EXPECT_EQ(view.shownIdentifier(), mine);
    clock.advance(std::chrono::hours(3));
    EXPECT_EQ(view.shownIdentifier(), mine);

    library.removeCustomBackdrop(mine);
    BackdropView afterRemoval(library, clock, false, mine);
    EXPECT_TRUE(afterRemoval.isRotating());
    EXPECT_TRUE(afterRemoval.shownIdentifier().has_value());

    BackdropView unknown(library, clock, false, u"custom-../../secret.jpg"_s);
    EXPECT_TRUE(unknown.isRotating());
}

TEST_F(BackdropViewTest, ReducedMotionSwapsThePictureWithoutACrossfade)
{
    for (const bool reduce : {true, false}) {
        BackdropView view(library, clock, reduce, QString());
        view.resize(320, 200);
        view.show();
        const std::optional<QString> before = view.shownIdentifier();
        clock.advance(std::chrono::minutes(30));
        EXPECT_NE(view.shownIdentifier(), before);
        EXPECT_EQ(view.isCrossfading(), !reduce) << "reduce " << reduce;
    }
}

}  // namespace
