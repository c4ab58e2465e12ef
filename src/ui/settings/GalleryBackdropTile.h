#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>

#include <optional>

// One tile of the painting picker, 60 points high and as wide as its column: the Shuffle tile, a
// painting (built-in or the user's own) or the tile that adds an image. A selected tile carries a
// ring in the accent colour.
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

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The painting's picture; nothing draws the plain fill.
    const std::optional<QImage>& image() const { return m_image; }
    void setImage(std::optional<QImage> image);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QString m_identifier;
    bool m_selected = false;
    std::optional<QImage> m_image;
};
