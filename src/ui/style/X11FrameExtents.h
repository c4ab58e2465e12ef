#pragma once

#include <QtCore/QMargins>
#include <QtGui/qwindowdefs.h>

#include <optional>

// The frame extents an X window manager puts on a window it framed (_NET_FRAME_EXTENTS), read through
// the application's own X connection. Qt works its figure out from the window tree, which is wrong
// while the window manager is still framing the window: the client already inside a frame of another
// size, or the frame not yet where it goes, give negative or far too wide margins.
// Main thread only.
namespace X11FrameExtents {

// The margins (left, top, right, bottom) of `window`'s frame; none before a window manager framed it,
// off X11, or when the values make no sense.
std::optional<QMargins> of(WId window);

}  // namespace X11FrameExtents
