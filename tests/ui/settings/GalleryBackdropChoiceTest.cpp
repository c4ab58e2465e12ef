// What a screen reader gets of the Gallery's painting picker: the tiles read as one choice with the
// tile in use checked, a choice made is heard, the user's own pictures are named by the files they
// were added from, and the Menu key opens a picture's menu on its first item.
#include "appstate/AppStateFixture.h"
#include "appstate/UnremovableFile.h"

#include "../HeardAnnouncements.h"
#include "../ScreenReaderListening.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "support/EventLoop.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/backdrops/BackdropNames.h"
#include "ui/settings/GalleryBackdropPicker.h"
#include "ui/settings/GalleryBackdropTile.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/shell/ContextMenuKey.h"
#include "ui/style/AccessibleControls.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <functional>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace {

// The checked states Qt hands the screen reader's bridge while it lives, by object.
class CheckedChanges {
public:
    CheckedChanges()
    {
        s_seen = &m_seen;
        m_previous = QAccessible::installUpdateHandler(&record);
    }
    ~CheckedChanges()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_seen = nullptr;
    }
    CheckedChanges(const CheckedChanges&) = delete;
    CheckedChanges& operator=(const CheckedChanges&) = delete;

    // The objects whose check changed, with the check they read as the change was told.
    std::vector<std::pair<QObject*, bool>> seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

private:
    static void record(QAccessibleEvent* event)
    {
        if (!s_seen || event->type() != QAccessible::StateChanged)
            return;
        if (!static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked)
            return;
        QAccessibleInterface* iface = event->accessibleInterface();
        s_seen->emplace_back(event->object(), iface && iface->state().checked);
    }

    static inline std::vector<std::pair<QObject*, bool>>* s_seen = nullptr;
    std::vector<std::pair<QObject*, bool>> m_seen;
    QAccessible::UpdateHandler m_previous = nullptr;
};

class GalleryBackdropChoiceTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        buildTestHost();
        AccessibleControls::install();
        viewModel = std::make_unique<SettingsViewModel>(*state);
        library = std::make_unique<BackdropLibrary>(BackdropLibrary::folderIn(data.path()));
        makePicker();
    }
    void TearDown() override
    {
        picker.reset();
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    void makePicker()
    {
        picker.reset();
        picker = std::make_unique<GalleryBackdropPicker>(*viewModel, *library);
        picker->resize(440, 400);
    }
    void showActive()
    {
        picker->show();
        QApplication::setActiveWindow(picker.get());
        ASSERT_TRUE(processEventsUntil([&] { return picker->isActiveWindow(); }));
    }

    // The encoded bytes of a small picture, as an import makes them.
    QByteArray encodedPicture()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }
    // A small PNG file at `relative` in the test's own folder of pictures to add.
    QString imageFile(const QString& relative)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        const QString path = sources.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void importFiles(const QStringList& paths)
    {
        picker->importFiles(paths);
        ASSERT_TRUE(processEventsUntil([&] { return !picker->isConverting(); }));
    }

    GalleryBackdropTile* tileOf(const QString& identifier) const
    {
        for (GalleryBackdropTile* tile : picker->tiles()) {
            if (tile->kind() != GalleryBackdropTile::Kind::add && tile->identifier() == identifier)
                return tile;
        }
        return nullptr;
    }
    static QAccessibleInterface* read(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }
    // The tiles a screen reader reads as checked, by name.
    QStringList checkedTiles() const
    {
        QStringList checked;
        for (GalleryBackdropTile* tile : picker->tiles()) {
            if (read(tile)->state().checked)
                checked.append(read(tile)->text(QAccessible::Name));
        }
        return checked;
    }

    TestSupport::TemporaryFolder sources;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<BackdropLibrary> library;
    std::unique_ptr<GalleryBackdropPicker> picker;
};

// Shuffle and the paintings are the choices of one choice (radio buttons), the tile in use checked
// as the settings change, however they change; the Add tile stays a push button. Each change of the
// check is told to the screen reader's bridge.
TEST_F(GalleryBackdropChoiceTest, TheTilesReadAsOneChoiceWithTheTileInUseChecked)
{
    const TestSupport::ScreenReaderListening listening;
    for (GalleryBackdropTile* tile : picker->tiles()) {
        const bool add = tile->kind() == GalleryBackdropTile::Kind::add;
        SCOPED_TRACE(read(tile)->text(QAccessible::Name).toStdString());
        EXPECT_EQ(read(tile)->role(), add ? QAccessible::Button : QAccessible::RadioButton);
        EXPECT_EQ(read(tile)->state().checkable, !add);
    }
    EXPECT_EQ(checkedTiles(), QStringList{u"Shuffle"_s});

    CheckedChanges changes;
    const QString glacier = u"glacier-light"_s;
    tileOf(glacier)->click();
    EXPECT_EQ(state->settings().galleryBackdrop(), glacier);
    EXPECT_EQ(checkedTiles(), QStringList{glacier});
    const auto told = changes.seen();
    EXPECT_NE(std::find(told.begin(), told.end(), std::pair<QObject*, bool>(tileOf(glacier), true)), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), std::pair<QObject*, bool>(picker->tiles().first(), false)),
              told.end());

    // A change made elsewhere (another window's picker) moves the check too.
    state->settings().setGalleryBackdrop(u"ember-field"_s);
    EXPECT_EQ(checkedTiles(), QStringList{u"ember-field"_s});
    // A choice that no tile shows leaves none checked.
    state->settings().setGalleryBackdrop(u"custom-00000000-0000-4000-8000-000000000000.jpg"_s);
    EXPECT_TRUE(checkedTiles().isEmpty());
    state->settings().setGalleryBackdrop(QString());
    EXPECT_EQ(checkedTiles(), QStringList{u"Shuffle"_s});
}

// A choice is heard, once, however it is made: Return, a screen reader's press, a click. After Space
// the screen reader says the new check itself (Orca speaks a radio button's check after Space only),
// so only the choice of the tile already in use, which changes no check, is said.
TEST_F(GalleryBackdropChoiceTest, AChoiceIsHeardOnceHoweverItIsMade)
{
    showActive();
    const ButtonReturnKey returnKey;
    struct Case {
        const char* name;
        QString tile;
        std::function<void(GalleryBackdropTile&)> press;
        QStringList heard;
    };
    const std::vector<Case> cases{
        {"Return", u"glacier-light"_s, [](GalleryBackdropTile& tile) { QTest::keyClick(&tile, Qt::Key_Return); },
         {u"glacier-light, selected"_s}},
        {"the press action", u"meadow-haze"_s,
         [](GalleryBackdropTile& tile) {
             QAccessibleActionInterface* actions = read(&tile)->actionInterface();
             ASSERT_NE(actions, nullptr);
             ASSERT_FALSE(actions->actionNames().isEmpty());
             actions->doAction(actions->actionNames().constFirst());
         },
         {u"meadow-haze, selected"_s}},
        {"a click", u"tide-morning"_s,
         [](GalleryBackdropTile& tile) { QTest::mouseClick(&tile, Qt::LeftButton, {}, tile.rect().center()); },
         {u"tide-morning, selected"_s}},
        {"Space", u"nebula-drift"_s, [](GalleryBackdropTile& tile) { QTest::keyClick(&tile, Qt::Key_Space); }, {}},
        {"Space on the tile in use", u"Shuffle"_s,
         [](GalleryBackdropTile& tile) { QTest::keyClick(&tile, Qt::Key_Space); }, {u"Shuffle, selected"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->settings().setGalleryBackdrop(QString());
        GalleryBackdropTile* tile = c.tile == u"Shuffle"_s ? picker->tiles().first() : tileOf(c.tile);
        ASSERT_NE(tile, nullptr);
        tile->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(tile->hasFocus());
        const TestSupport::Heard heard;
        c.press(*tile);
        // Return and the press action click the tile a moment later, as Qt animates a press.
        ASSERT_TRUE(processEventsUntil([&] { return read(tile)->state().checked && !tile->isDown(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(heard.said, c.heard);
        EXPECT_EQ(state->settings().galleryBackdrop(), c.tile == u"Shuffle"_s ? QString() : c.tile);
    }
}

// The user's own pictures are named by the files they were added from; two of one name are told
// apart, and a picture added before names were kept is "Your picture N" (its place among them).
// The names are kept beside the pictures, read again by a new picker, and go with the pictures.
TEST_F(GalleryBackdropChoiceTest, YourOwnPicturesAreNamedByTheFilesTheyCameFrom)
{
    const QString unnamed = library->storeImport(encodedPicture());
    importFiles({imageFile(u"beach.png"_s), imageFile(u"holiday/beach.png"_s), imageFile(u"Harbour at dusk.jpg"_s)});
    ASSERT_EQ(picker->customs().size(), 4);

    const auto expectedNames = [&] {
        QStringList names;
        int beaches = 0;
        for (qsizetype place = 0; place < picker->customs().size(); ++place) {
            const QString& identifier = picker->customs().at(place);
            const QString kept = BackdropNames::load(library->locateBackdropsFolder()).value(identifier);
            if (identifier == unnamed)
                names.append(u"Your picture "_s + QString::number(place + 1));
            else if (kept == u"beach.png"_s)
                names.append(++beaches == 1 ? u"beach.png"_s : u"beach.png (2)"_s);
            else
                names.append(kept);
        }
        return names;
    };
    const auto shownNames = [&] {
        QStringList names;
        for (const QString& identifier : picker->customs())
            names.append(read(tileOf(identifier))->text(QAccessible::Name));
        return names;
    };
    QStringList expected = expectedNames();
    EXPECT_TRUE(expected.contains(u"Harbour at dusk.jpg"_s));
    EXPECT_TRUE(expected.contains(u"beach.png (2)"_s));
    EXPECT_EQ(shownNames(), expected);
    for (const QString& name : expected)
        EXPECT_FALSE(name.startsWith(u"custom-"_s)) << name.toStdString();

    // Read again from the folder by a new picker.
    makePicker();
    EXPECT_EQ(shownNames(), expected);

    // Each name goes with its picture; the names file goes with the last name.
    const QString names = QDir(library->locateBackdropsFolder()).filePath(BackdropNames::fileName());
    for (const QString& identifier : QStringList(picker->customs())) {
        if (identifier == unnamed)
            continue;
        picker->removeCustom(identifier);
        EXPECT_FALSE(BackdropNames::load(library->locateBackdropsFolder()).contains(identifier));
    }
    EXPECT_EQ(picker->customs(), QStringList{unnamed});
    EXPECT_FALSE(QFileInfo::exists(names));
    EXPECT_EQ(read(tileOf(unnamed))->text(QAccessible::Name), u"Your picture 1"_s);
}

// The Menu key (or Shift+F10) on one of the user's own pictures opens its menu on "Remove", which a
// screen reader says as it opens; a right click opens it on no item, as Qt does. Built-in paintings
// have no menu.
TEST_F(GalleryBackdropChoiceTest, TheMenuKeyOpensAPicturesMenuOnRemove)
{
    importFiles({imageFile(u"beach.png"_s)});
    ASSERT_EQ(picker->customs().size(), 1);
    showActive();
    const ContextMenuKey keys;
    GalleryBackdropTile* tile = tileOf(picker->customs().first());
    ASSERT_NE(tile, nullptr);
    tile->setFocus(Qt::TabFocusReason);

    // The menu runs its own loop: what is current in it is read from inside once it shows.
    const auto currentOnOpening = [&](const std::function<void()>& open) {
        QString current = u"(no menu)"_s;
        bool looked = false;
        QTimer::singleShot(0, picker.get(), [&] {
            QTimer::singleShot(0, picker.get(), [&] {
                looked = true;
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                current = menu->activeAction() ? menu->activeAction()->text() : QString();
                menu->close();
            });
        });
        open();
        EXPECT_TRUE(processEventsUntil([&] { return looked; }));
        return current;
    };
    EXPECT_EQ(currentOnOpening([&] { QTest::keyClick(tile, Qt::Key_Menu); }), u"Remove"_s);
    EXPECT_EQ(currentOnOpening([&] { QTest::keyClick(tile, Qt::Key_F10, Qt::ShiftModifier); }), u"Remove"_s);
    EXPECT_EQ(currentOnOpening([&] {
                  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), tile->mapToGlobal(QPoint(5, 5)));
                  QApplication::sendEvent(tile, &click);
              }),
              QString());
    GalleryBackdropTile* painting = tileOf(u"glacier-light"_s);
    painting->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(currentOnOpening([&] { QTest::keyClick(painting, Qt::Key_Menu); }), u"(no menu)"_s);
    EXPECT_EQ(picker->customs().size(), 1) << "a closed menu removes nothing";
}

// A picture of the user's that cannot be deleted stays listed under its name and, being the choice,
// in use; the error line says that it was not removed and why, and a screen reader hears it once. A
// removal that works then takes the picture, the choice and the line away.
TEST_F(GalleryBackdropChoiceTest, APictureThatCannotBeDeletedStaysChosenAndTheLineSaysWhy)
{
    importFiles({imageFile(u"beach.png"_s)});
    ASSERT_EQ(picker->customs().size(), 1);
    const QString beach = picker->customs().first();
    ASSERT_EQ(viewModel->galleryBackdrop(), beach);
    showActive();
    std::optional<TestSupport::UnremovableFile> stuck(std::in_place,
                                                      QDir(library->locateBackdropsFolder()).filePath(beach));
    if (!stuck->isInEffect())
        GTEST_SKIP() << "this file system lets every file be removed";

    TestSupport::Heard heard;
    picker->removeCustom(beach);
    EXPECT_EQ(picker->customs(), QStringList{beach});
    EXPECT_EQ(viewModel->galleryBackdrop(), beach);
    EXPECT_EQ(read(tileOf(beach))->text(QAccessible::Name), u"beach.png"_s);
    ASSERT_TRUE(picker->importError());
    const QString said = *picker->importError();
    const QString start = u"Couldn't remove beach.png: "_s;
    const QString end = u". It is still on this computer; make its folder writable, then remove it again."_s;
    EXPECT_TRUE(said.startsWith(start) && said.endsWith(end) && said.size() > start.size() + end.size())
        << said.toStdString();
    EXPECT_TRUE(picker->findChild<QLabel*>(u"importError"_s)->isVisibleTo(picker.get()));
    ASSERT_TRUE(processEventsUntil([&] { return !heard.said.isEmpty(); }));
    QApplication::processEvents();
    EXPECT_EQ(heard.said, QStringList{said});

    stuck.reset();
    picker->removeCustom(beach);
    EXPECT_TRUE(picker->customs().isEmpty());
    EXPECT_EQ(viewModel->galleryBackdrop(), QString());
    EXPECT_FALSE(picker->importError());
    EXPECT_FALSE(QFileInfo::exists(QDir(library->locateBackdropsFolder()).filePath(beach)));
}

}  // namespace
