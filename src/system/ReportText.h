#pragma once

#include <QtCore/QString>

#include <optional>

// Text helpers shared by the bug report and the crash-report review.
namespace ReportText {

// `text` with the user's folder names taken out:
// - the home folder `homeFolder` becomes "~" where it stands as a whole path ("/home/al" leaves
//   "/home/alice" alone, and "/mnt/home/al/x" is not this user's home);
// - any other user folder under "/Users/" or "/home/" keeps its parent and loses its name, as in
//   "/home/<redacted>/notes";
// - the root user's folder "/root" becomes "/<redacted>".
// A home folder of "/" or none replaces nothing by itself.
QString redactHomeFolders(const QString& text, const QString& homeFolder);

}  // namespace ReportText
