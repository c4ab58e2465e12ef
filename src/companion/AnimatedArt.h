#pragma once

#include <QtCore/QList>
#include <QtGui/QImage>

// A decoded animation: its frames (premultiplied ARGB32) in display order and the display time of
// each frame in seconds, one delay per frame. A plain value; QImage shares its pixels implicitly, so
// copies are cheap and the value may be handed between threads.
struct AnimatedArt {
    QList<QImage> frames;
    QList<double> delays;

    qsizetype frameCount() const { return frames.size(); }
    bool isEmpty() const { return frames.isEmpty(); }
    // The sum of the delays.
    double totalDuration() const;
};
