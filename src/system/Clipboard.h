#pragma once

#include <QtCore/QString>

#include <chrono>

class Clock;

// The application's own copies to the clipboard. A copy is marked as secret for clipboard managers
// and cleared after a delay unless something else was copied meanwhile; the app lock clears it at
// once. Main thread only.
namespace Clipboard {

// The MIME type clipboard managers read as "do not keep this in history".
inline constexpr char concealedType[] = "x-kde-passwordManagerHint";

// Replaces the clipboard with `text`, marked concealed, and clears it after `clearAfter` unless the
// clipboard changed in the meantime. Cancels the pending clear of an earlier copy.
void copyToClipboard(const QString& text, std::chrono::seconds clearAfter, Clock& clock);

// Cancels the pending timed clear; when the last copy is still pending and nobody has copied
// anything since, clears the clipboard now. Never fails.
void clearCopiedText();

// How often the clipboard changed since the application started; stands in for a change count.
qint64 changeCount();

}  // namespace Clipboard
