#pragma once

class QWidget;

// The keys that close a secondary window on this desktop: Ctrl+W (the desktop's Close key) and, for
// a window that is not a dialog (a dialog has Escape already), Escape. A key counts only once the
// widgets inside the window passed it on: a field, a list or a key recorder that takes the key keeps
// it.
namespace WindowKeys {

void closeOnKeys(QWidget& window);

}  // namespace WindowKeys
