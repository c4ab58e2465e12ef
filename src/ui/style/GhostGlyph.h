#pragma once

#include <QtGui/QPainterPath>

// The application's ghost on an 18-unit grid, as the tray icon and the composer's Ghost toggle
// draw it: a rounded head over a hem of three scallops, and its two eyes.
namespace GhostGlyph {

inline constexpr double grid = 18;

QPainterPath body();
QPainterPath eyes();

}  // namespace GhostGlyph
