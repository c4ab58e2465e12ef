#pragma once

#include "support/Task.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class BackdropLibrary;
class FileChooserPlace;
class GalleryBackdropTile;
class QLabel;
class SettingsViewModel;

// The painting picker of the Gallery appearance: a grid of the Shuffle tile, the ten built-in
// paintings, the user's own images and a tile that adds images, with as many columns of at least 92
// points as fit. A click keeps that painting (Shuffle: none, the background rotates); the user's
// own images are imported, listed and removed through the backdrop library, and are named by the
// files they were added from. The tile in use is checked, and a choice made is heard. Thumbnails are
// decoded off the main thread; a picture that cannot be read shows a plain tile and can still be
// chosen.
class GalleryBackdropPicker final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumColumnWidth = 92;
    static constexpr int spacing = 8;
    // How many columns fit in `width`.
    static int columnsFor(int width);

    // Shows the file chooser and hands over the files picked (nothing when the user cancels).
    using FileChooser = std::function<void(QWidget* parent, std::function<void(const QStringList&)> chosen)>;

    GalleryBackdropPicker(SettingsViewModel& viewModel, BackdropLibrary& library, QWidget* parent = nullptr);
    ~GalleryBackdropPicker() override;

    // Where the platform's file chooser opens: the home folder, then the folder of the pictures
    // imported last with it, for the session.
    static FileChooserPlace& chooserPlace();

    // Replaces the platform's file chooser (tests, the gallery).
    void setFileChooser(FileChooser chooser) { m_chooseFiles = std::move(chooser); }

    // Opens the file chooser; its answer goes to importFiles().
    void chooseFilesToImport();
    // Imports each file in order, lists the user's images again and keeps the last image imported.
    // A file that cannot be imported is named in the error line; the others are still imported.
    // The pictures are decoded and encoded on a worker (a large image takes long); they are written
    // and listed back on the main thread, after which isConverting() is false again.
    void importFiles(const QStringList& paths);
    bool isConverting() const { return m_converting; }
    // Deletes one of the user's images; when it was the chosen painting, Shuffle is chosen. An image
    // that cannot be deleted stays listed and chosen as it was, and the error line says, once to a
    // screen reader too, that it was not removed and why. Taken by value: the identifier may be one
    // of customs(), which the removal replaces.
    void removeCustom(QString identifier);
    // Lists the user's images again once Delete All Local Data removed them: their tiles and
    // thumbnails go, and pictures still converting for an import are not stored. Run on the
    // application state's localDataDeleted.
    void forgetUserPictures();

    const QStringList& customs() const { return m_customs; }
    // The error line: what the last import or removal could not do; nothing once the next starts.
    const std::optional<QString>& importError() const { return m_importError; }
    bool isImporting() const { return m_importing; }
    const QList<GalleryBackdropTile*>& tiles() const { return m_tiles; }
    int columnCount() const { return m_columns; }
    // Thumbnails still being decoded.
    int pendingThumbnailCount() const { return int(m_thumbnailTasks.size()); }

Q_SIGNALS:
    // Every thumbnail asked for has been decoded or has failed.
    void thumbnailsSettled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildTiles();
    void layoutTiles();
    void updateSelection();
    void setImportError(std::optional<QString> error);
    // Says what an import did to a screen reader once this window is the active one again.
    void sayInWindow(const QString& text);
    void requestThumbnail(GalleryBackdropTile* tile);
    // Keeps the choice of `tile` (Shuffle or a painting) and says it to a screen reader.
    void choose(GalleryBackdropTile* tile);
    void showContextMenu(GalleryBackdropTile* tile, const QPoint& position, bool fromKeyboard);

    SettingsViewModel& m_viewModel;
    BackdropLibrary& m_library;
    FileChooser m_chooseFiles;
    QStringList m_customs;
    std::optional<QString> m_importError;
    bool m_importing = false;
    bool m_converting = false;
    // How many times the user's pictures were erased while the picker lived.
    int m_erasures = 0;
    QWidget* m_grid;
    QLabel* m_errorLine;
    QList<GalleryBackdropTile*> m_tiles;
    int m_columns = 1;
    // Decoded thumbnails by identifier, for the life of the picker.
    QHash<QString, QImage> m_thumbnails;
    QHash<QString, Task> m_thumbnailTasks;
    // What an import did, to be said once the window is active again.
    QStringList m_heldWords;
};
