#pragma once

#include "support/Clock.h"

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class BackdropLibrary;
class QVariantAnimation;

// Paints the Gallery appearance's picture: the chosen backdrop, or, with no choice (or a choice
// that no longer loads), the rotation through every backdrop, one per half hour on the clock.
// The picture fills the view keeping its proportions, under a darkening scrim. A rotation change
// crossfades over 2.5 seconds unless animation is reduced. Main thread only.
class BackdropView final : public QWidget {
    Q_OBJECT

public:
    BackdropView(BackdropLibrary& library, Clock& clock, bool reduceAnimation, const QString& selection,
                 QWidget* parent = nullptr);
    ~BackdropView() override;

    void setSelection(const QString& selection);
    void setReduceAnimation(bool reduce) { m_reduceAnimation = reduce; }
    // A frosted layer over the picture, at this opacity (0: none).
    void setFrostOpacity(double opacity);

    // The identifier whose picture is shown; nothing while a rotation period has no picture.
    std::optional<QString> shownIdentifier() const { return m_shown; }
    bool isRotating() const { return m_rotating; }
    // The rotation's index into the pool; -1 while a chosen picture is shown.
    int rotationIndex() const { return m_rotationIndex; }
    bool isCrossfading() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showRotation(bool animate);
    void scheduleNextChange();
    void setImage(std::optional<QString> identifier, QImage image, bool animate);
    // The picture scaled to fill the view (and its frosted copy), made again when the size changes.
    const QPixmap& scaled();
    const QPixmap& frosted();
    // The still picture as painted (the picture, its frosted layer, the tint and the scrim), made
    // once per picture, size and palette, so a repaint of part of the view (behind the companion's
    // frames) is a copy of pixels. The scaled and frosted copies it is made of are not kept.
    const QPixmap& composed();
    void paintLayers(QPainter& painter, const QRect& area, double fade);

    BackdropLibrary& m_library;
    Clock& m_clock;
    bool m_reduceAnimation;
    QString m_selection;
    double m_frostOpacity = 0;

    bool m_rotating = false;
    int m_rotationIndex = -1;
    std::optional<QString> m_shown;
    QImage m_image;
    QPixmap m_scaled;
    QPixmap m_frosted;
    QPixmap m_composed;
    QPixmap m_previous;
    QVariantAnimation* m_fade;
    std::unique_ptr<Clock::Timer> m_timer;
};
