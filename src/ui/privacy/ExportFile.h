#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

// How the ledger panels hand a file to the user: a save dialog on its own (not attached to the
// panel) that may create folders, an atomic UTF-8 write, and an alert when the write fails.
namespace ExportFile {

// What the save dialog asks for.
struct Request {
    QString defaultFileName;  // e.g. "zaravel-network-ledger-2026-01-01-1200.csv"
    QString nameFilter;       // e.g. "Comma-separated values (*.csv)"
    QString defaultSuffix;    // e.g. "csv"
    QString message;          // one sentence on what the file holds
    QString title;            // the dialog's title, the action: "Export Network Ledger"
    QString acceptLabel = QStringLiteral("Export");  // the dialog's button: the action's verb
};

// Asks where to save; the chosen path, or empty text when the user cancelled. Tests give their own.
using LocationChooser = std::function<QString(const Request&)>;

// The folder a save dialog opens in: the folder of the last file saved here, while it exists; else
// the user's documents folder, when there is one; else the home folder.
QString startFolder(const QString& lastFolder, const QString& documents, const QString& home);
// The folder of the last file this process saved through save(); empty before the first and after
// Delete All Local Data.
QString lastFolder();

// The desktop's save dialog, titled by the action, opening in startFolder() with the default name;
// its button reads the request's acceptLabel.
QString askForLocation(const Request& request);

// The line a panel shows once its file was written: where it went.
QString savedText(const QString& path);

// Writes `text` as UTF-8 to `path`, replacing the file only once all of it is written. The system's
// description of the error when it fails; nothing when it succeeded.
std::optional<QString> writeText(const QString& path, const QString& text);

// A window-modal alert with `title`, `message` and one "OK" button, opened without blocking; it
// deletes itself when closed, and `closed` runs however it was dismissed.
QMessageBox* showAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> closed);

// The whole export of a panel: asks `choose` where to save, writes `text` there and, when the write
// fails, keeps the reason in `error` (the panel's own, cleared when the alert closes) and shows an
// alert titled `failureTitle` over `panel`. Once written, the folder is remembered for the next
// dialog, `saved` gets the path and savedText() is said to a screen reader. The alert, or nothing when the user cancelled or the file was
// written.
QMessageBox* save(QWidget& panel, const LocationChooser& choose, const Request& request, const QString& text,
                  const QString& failureTitle, std::optional<QString>& error,
                  const std::function<void(const QString& path)>& saved = {});

}  // namespace ExportFile
