#pragma once

#include <QtGui/QIcon>

// The tray icon: the application's ghost, 18 by 18 points, drawn once and kept for the life of
// the process.
const QIcon& initializeMenuBarImage();
