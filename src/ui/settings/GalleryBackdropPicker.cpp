#include "ui/settings/GalleryBackdropPicker.h"

#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/backdrops/BackdropImportError.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/settings/GalleryBackdropTile.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/KeyboardMenu.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/settings/SettingsSection.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Thumbnails are decoded at a size that covers a wide tile on a high-density screen.
constexpr QSize thumbnailSize(320, 160);

QImage decodeThumbnail(const QString& path, std::stop_token stop)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (source.isValid())
        reader.setScaledSize(source.scaled(thumbnailSize, Qt::KeepAspectRatioByExpanding).boundedTo(source));
    if (stop.stop_requested())
        return {};
    return reader.read();
}

// The file dialog of the desktop: images only, several at once.
void chooseWithDialog(QWidget* parent, std::function<void(const QStringList&)> chosen)
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(u"*."_s + QString::fromLatin1(format));
    QFileDialog* dialog = GalleryBackdropPicker::chooserPlace().makeChooser(parent, u"Add Your Own Images to the Gallery"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(u"Images ("_s + patterns.join(u' ') + u")"_s);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chosen](const QStringList& files) {
        if (!files.isEmpty())
            GalleryBackdropPicker::chooserPlace().remember(files.last());
        chosen(files);
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [chosen] { chosen({}); });
    dialog->open();
}

}  // namespace

FileChooserPlace& GalleryBackdropPicker::chooserPlace()
{
    static FileChooserPlace place;
    return place;
}

int GalleryBackdropPicker::columnsFor(int width)
{
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

GalleryBackdropPicker::GalleryBackdropPicker(SettingsViewModel& viewModel, BackdropLibrary& library, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_library(library), m_chooseFiles(chooseWithDialog)
{
    setObjectName(u"galleryBackdropPicker"_s);
    m_customs = m_library.listCustomBackdrops();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    m_grid = new QWidget;
    layout->addWidget(m_grid);
    layout->addWidget(SettingsSection::caption(
        u"Shuffle rotates every painting, yours included, on a half-hour clock. Click a painting to keep it; "
        u"right-click one of your own images to remove it."_s));
    m_errorLine = SettingsSection::caption({}, true);
    m_errorLine->setObjectName(u"importError"_s);
    m_errorLine->hide();
    layout->addWidget(m_errorLine);

    connect(&m_viewModel, &SettingsViewModel::galleryBackdropChanged, this, [this] { updateSelection(); });
    connect(&m_viewModel.appState(), &AppState::localDataDeleted, this, &GalleryBackdropPicker::forgetUserPictures);
    rebuildTiles();
}

void GalleryBackdropPicker::forgetUserPictures()
{
    ++m_erasures;
    m_converting = false;
    for (const QString& identifier : std::as_const(m_customs))
        m_thumbnails.remove(identifier);
    m_customs = m_library.listCustomBackdrops();
    rebuildTiles();
    setImportError(std::nullopt);
}

GalleryBackdropPicker::~GalleryBackdropPicker()
{
    for (Task& task : m_thumbnailTasks)
        task.cancel();
}

void GalleryBackdropPicker::chooseFilesToImport()
{
    if (m_importing)
        return;
    m_importing = true;
    m_chooseFiles(this, [weak = QPointer<GalleryBackdropPicker>(this)](const QStringList& files) {
        // Read once: the picker cannot go between this check and its use on this thread.
        GalleryBackdropPicker* const self = weak.data();
        if (!self)
            return;
        self->m_importing = false;
        if (!files.isEmpty())
            self->importFiles(files);
    });
}

void GalleryBackdropPicker::importFiles(const QStringList& paths)
{
    setImportError(std::nullopt);
    m_converting = true;
    const int erasures = m_erasures;
    // Each picture becomes its encoded bytes, or nothing when it could not be read.
    using Converted = QList<std::optional<QByteArray>>;
    Task::start(
        this,
        [paths](std::stop_token stop) {
            Converted converted;
            for (const QString& path : paths) {
                if (stop.stop_requested())
                    break;
                try {
                    converted.append(BackdropLibrary::encodeImport(path));
                } catch (const BackdropImportError&) {
                    converted.append(std::nullopt);
                }
            }
            return converted;
        },
        [this, paths, erasures](TaskOutcome<Converted> outcome) {
            // Pictures converted before Delete All Local Data are not stored after it.
            if (erasures != m_erasures)
                return;
            m_converting = false;
            const Converted converted = outcome.succeeded() ? outcome.value() : Converted();
            std::optional<QString> lastImported;
            std::optional<QString> failure;
            QStringList added;
            for (qsizetype i = 0; i < paths.size(); ++i) {
                try {
                    if (i >= converted.size() || !converted[i])
                        throw BackdropImportError(BackdropImportError::Kind::fileReadCorruptFile);
                    lastImported = m_library.storeImport(*converted[i], QFileInfo(paths[i]).fileName());
                    added.append(QFileInfo(paths[i]).fileName());
                } catch (const BackdropImportError&) {
                    failure = u"Couldn't add "_s + QFileInfo(paths[i]).fileName() + u": it may not be a readable image."_s;
                }
            }
            m_customs = m_library.listCustomBackdrops();
            rebuildTiles();
            setImportError(failure);
            if (lastImported)
                m_viewModel.setGalleryBackdrop(*lastImported);
            // What a sighted user sees happen to the grid is said once.
            QStringList said;
            if (!added.isEmpty())
                said.append(u"Added "_s + added.join(u", "_s) + u'.');
            if (failure)
                said.append(*failure);
            sayInWindow(said.join(u' '));
        });
}

void GalleryBackdropPicker::sayInWindow(const QString& text)
{
    QWidget* const window = this->window();
    if (text.isEmpty() || !window->isVisible() || window->isActiveWindow()) {
        ScreenReaderAnnouncer::announce(this, text);
        return;
    }
    // The chooser has just gone and the desktop gives this window the keyboard back after it: said
    // now, the words would come while the chooser is still the window a screen reader is in, amid
    // all it tells of the chooser's going, and be lost. They are said once the window is active
    // again, after the control that has the keyboard in it.
    m_heldWords.append(text);
    window->removeEventFilter(this);
    window->installEventFilter(this);
}

bool GalleryBackdropPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && watched == window() && !m_heldWords.isEmpty()) {
        watched->removeEventFilter(this);
        // Queued: the window's control takes the keyboard, and is heard, as the activation ends.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const QString words = std::exchange(m_heldWords, {}).join(u' ');
                ScreenReaderAnnouncer::announce(this, words);
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void GalleryBackdropPicker::removeCustom(QString identifier)
{
    setImportError(std::nullopt);
    // The name the user knows it by, read while the picture still has it.
    const QString name = m_library.customBackdropNames().value(identifier);
    if (const std::optional<QString> failure = m_library.removeCustomBackdrop(identifier)) {
        // Still in the folder: it stays listed and, when it is the choice, in use.
        QString reason = failure->trimmed();
        while (reason.endsWith(u'.'))
            reason.chop(1);
        const QString said = u"Couldn't remove "_s + name + u": "_s + reason
                             + u". It is still on this computer; make its folder writable, then remove it again."_s;
        setImportError(said);
        sayInWindow(said);
        return;
    }
    m_thumbnails.remove(identifier);
    m_customs = m_library.listCustomBackdrops();
    rebuildTiles();
    if (m_viewModel.galleryBackdrop() == identifier)
        m_viewModel.setGalleryBackdrop(QString());
}

void GalleryBackdropPicker::setImportError(std::optional<QString> error)
{
    m_importError = std::move(error);
    m_errorLine->setText(m_importError.value_or(QString()));
    m_errorLine->setVisible(m_importError.has_value());
}

void GalleryBackdropPicker::rebuildTiles()
{
    const QList<GalleryBackdropTile*> old = std::exchange(m_tiles, {});
    // The tile that had the keyboard hands it to its successor (the same painting, or the Add tile
    // again after an import), else to the tile now in its place, rather than to whatever control
    // follows the grid.
    const qsizetype focused = std::find_if(old.cbegin(), old.cend(), [](const GalleryBackdropTile* tile) {
                                  return tile->hasFocus();
                              }) - old.cbegin();
    const auto add = [this](GalleryBackdropTile::Kind kind, const QString& identifier) {
        auto* tile = new GalleryBackdropTile(kind, identifier, m_grid);
        m_tiles.append(tile);
        tile->show();
        return tile;
    };
    GalleryBackdropTile* shuffle = add(GalleryBackdropTile::Kind::shuffle, {});
    connect(shuffle, &QAbstractButton::clicked, this, [this, shuffle] { choose(shuffle); });
    const QStringList paintings = BackdropLibrary::builtInBackdropIDs() + m_customs;
    const QHash<QString, QString> names = m_library.customBackdropNames();
    for (const QString& identifier : paintings) {
        GalleryBackdropTile* tile = add(GalleryBackdropTile::Kind::painting, identifier);
        connect(tile, &QAbstractButton::clicked, this, [this, tile] { choose(tile); });
        if (tile->isCustom()) {
            // Named as the user knows the picture, not by the name of its copy.
            tile->setAccessibleName(names.value(identifier));
            connect(tile, &GalleryBackdropTile::menuRequested, this,
                    [this, tile](const QPoint& position, bool fromKeyboard) {
                        showContextMenu(tile, position, fromKeyboard);
                    });
        }
        requestThumbnail(tile);
    }
    connect(add(GalleryBackdropTile::Kind::add, {}), &QAbstractButton::clicked, this,
            &GalleryBackdropPicker::chooseFilesToImport);
    if (focused < old.size()) {
        const GalleryBackdropTile* was = old.at(focused);
        const auto same = std::find_if(m_tiles.cbegin(), m_tiles.cend(), [was](const GalleryBackdropTile* tile) {
            return tile->kind() == was->kind() && tile->identifier() == was->identifier();
        });
        GalleryBackdropTile* next = same != m_tiles.cend() ? *same : m_tiles.at(std::min(focused, m_tiles.size() - 1));
        next->setFocus(Qt::OtherFocusReason);
    }
    // The old tiles go once the event that asked for the change is done with them.
    for (GalleryBackdropTile* tile : old) {
        tile->hide();
        tile->deleteLater();
    }
    updateSelection();
    layoutTiles();
}

void GalleryBackdropPicker::choose(GalleryBackdropTile* tile)
{
    const QPointer<GalleryBackdropTile> chosen = tile;
    const bool bySpace = tile->takeSpacePress();
    const bool wasChecked = tile->isChecked();
    m_viewModel.setGalleryBackdrop(tile->kind() == GalleryBackdropTile::Kind::shuffle ? QString() : tile->identifier());
    if (!chosen || !chosen->isChecked())
        return;
    // The choice is heard whichever way it was made: Return, a click, a screen reader's press. A
    // screen reader says a radio button's new check by itself only after Space (Orca does, and
    // only then), so that one is not said twice.
    if (bySpace && !wasChecked)
        return;
    ScreenReaderAnnouncer::announce(chosen, chosen->accessibleName() + u", selected"_s);
}

void GalleryBackdropPicker::showContextMenu(GalleryBackdropTile* tile, const QPoint& position, bool fromKeyboard)
{
    // On the heap and watched: the picker (and with it the menu) may be destroyed while the menu's
    // own event loop runs.
    QPointer<QMenu> menu = new QMenu(this);
    QAction* remove = menu->addAction(u"Remove"_s);
    // Opened by the Menu key or Shift+F10, the menu starts on "Remove", which a screen reader says.
    if (fromKeyboard)
        KeyboardMenu::startOnFirstItem(*menu);
    const QString identifier = tile->identifier();
    const QPointer<GalleryBackdropPicker> alive = this;
    QAction* chosen = menu->exec(tile->mapToGlobal(position));
    if (!alive)
        return;
    delete menu.data();
    if (chosen == remove)
        removeCustom(identifier);
}

void GalleryBackdropPicker::updateSelection()
{
    const QString chosen = m_viewModel.galleryBackdrop();
    for (GalleryBackdropTile* tile : m_tiles) {
        switch (tile->kind()) {
        case GalleryBackdropTile::Kind::shuffle:
            tile->setSelected(chosen.isEmpty());
            break;
        case GalleryBackdropTile::Kind::painting:
            tile->setSelected(tile->identifier() == chosen);
            break;
        case GalleryBackdropTile::Kind::add:
            break;
        }
    }
}

void GalleryBackdropPicker::requestThumbnail(GalleryBackdropTile* tile)
{
    const QString identifier = tile->identifier();
    if (const auto found = m_thumbnails.constFind(identifier); found != m_thumbnails.constEnd()) {
        tile->setImage(*found);
        return;
    }
    if (m_thumbnailTasks.contains(identifier))
        return;
    // Only identifiers of the two exact forms become paths.
    QString path;
    if (BackdropLibrary::isCustomIdentifier(identifier))
        path = QDir(m_library.locateBackdropsFolder()).filePath(identifier);
    else if (BackdropLibrary::isBuiltInIdentifier(identifier))
        path = u":/Backdrops/"_s + identifier + u".jpg"_s;
    else
        return;
    m_thumbnailTasks.insert(
        identifier,
        Task::start(
            this, [path](std::stop_token stop) { return decodeThumbnail(path, stop); },
            [this, identifier](TaskOutcome<QImage> outcome) {
                m_thumbnailTasks.remove(identifier);
                if (outcome.succeeded() && !outcome.value().isNull()) {
                    m_thumbnails.insert(identifier, outcome.value());
                    for (GalleryBackdropTile* shown : std::as_const(m_tiles)) {
                        if (shown->identifier() == identifier)
                            shown->setImage(outcome.value());
                    }
                }
                if (m_thumbnailTasks.isEmpty())
                    Q_EMIT thumbnailsSettled();
            }));
}

void GalleryBackdropPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

void GalleryBackdropPicker::layoutTiles()
{
    const int gridWidth = std::max(minimumColumnWidth, width());
    m_columns = columnsFor(gridWidth);
    const int rows = (int(m_tiles.size()) + m_columns - 1) / m_columns;
    const double tileWidth = double(gridWidth - spacing * (m_columns - 1)) / m_columns;
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        const int left = int(column * (tileWidth + spacing));
        const int right = int((column + 1) * (tileWidth + spacing) - spacing);
        m_tiles[i]->setGeometry(left, row * (GalleryBackdropTile::tileHeight + spacing), right - left,
                                GalleryBackdropTile::tileHeight);
    }
    m_grid->setFixedHeight(rows * GalleryBackdropTile::tileHeight + std::max(0, rows - 1) * spacing);
}
