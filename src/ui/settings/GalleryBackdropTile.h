#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>

#include <optional>
#include <utility>

// One tile of the painting picker, 60 points high and as wide as its column: the Shuffle tile, a
// painting (built-in or the user's own) or the tile that adds an image. A selected tile carries a
// ring in the accent colour. The Shuffle and painting tiles are the choices of one choice: a screen
// reader reads each as a radio button, checked while it is the one in use; a click does not check
// a tile itself, the picker checks the tile of the choice that the settings hold.
class GalleryBackdropTile final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { shuffle, painting, add };

    static constexpr int tileHeight = 60;

    // `identifier` names the painting; empty for the other kinds.
    GalleryBackdropTile(Kind kind, QString identifier, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    const QString& identifier() const { return m_identifier; }
    bool isCustom() const;

    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    // Whether the click being answered came from the Space key (a screen reader says a radio
    // button's new check after Space by itself); asked once per click.
    bool takeSpacePress() { return std::exchange(m_spacePress, false); }
    // The painting's picture; nothing draws the plain fill.
    const std::optional<QImage>& image() const { return m_image; }
    void setImage(std::optional<QImage> image);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The context menu is asked for at `position` (the tile's own coordinates) of one of the user's
    // own pictures, by the mouse or by the keyboard (the Menu key, Shift+F10).
    void menuRequested(const QPoint& position, bool fromKeyboard);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Kind m_kind;
    QString m_identifier;
    bool m_spacePress = false;
    std::optional<QImage> m_image;
};
