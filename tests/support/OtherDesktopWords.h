#pragma once

#include <QtCore/QString>

#include <optional>

namespace TestSupport {

// The first word in `text` that belongs to another desktop than this Linux one ("Mac", "macOS",
// "Finder", "System Settings", "Command-", "⌘", "⌥", "Touch ID", "Keychain", its connection tools
// "LuLu", "Little Snitch", "nettop", "the Terminal", "--mode local", its "menu bar" and "the llama in
// the" tray), as found, or "Settings >" (a settings path this application writes with "→");
// nothing when the text names none. A user on this desktop can neither follow such a text nor press
// such a key.
std::optional<QString> otherDesktopWord(const QString& text);

}  // namespace TestSupport
