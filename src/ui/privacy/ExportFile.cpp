#include "ui/privacy/ExportFile.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/OutsideText.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

using namespace Qt::StringLiterals;

namespace ExportFile {

namespace {
// The folder of the last file written, forgotten with every chooser's place by Delete All Local
// Data; main thread only.
FileChooserPlace& place()
{
    static FileChooserPlace exports;
    return exports;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}  // namespace

QString startFolder(const QString& lastFolder, const QString& documents, const QString& home)
{
    // A fresh account may have no documents folder; a dialog pointed at a missing folder falls back
    // to the process's working folder, which is nobody's choice.
    for (const QString& folder : {lastFolder, documents})
        if (isFolder(folder))
            return folder;
    return home;
}

QString lastFolder() { return place().rememberedFolder(); }

QString savedText(const QString& path) { return u"Saved to "_s + QDir::toNativeSeparators(path); }

QString askForLocation(const Request& request)
{
    const QString folder = startFolder(lastFolder(),
                                       QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                       QDir::homePath());
    // Its history goes where every chooser of the application keeps it, and Delete All Local Data
    // closes it with the others.
    FileChooserPlace::prepareToolkit();
    QFileDialog dialog(nullptr, request.title, folder);
    FileChooserPlace::track(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.nameFilter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog.selectFile(QDir(folder).filePath(request.defaultFileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    if (const std::optional<QString> failure = SavedFile::write(file, bytes)) {
        file.cancelWriting();
        return failure;
    }
    return SavedFile::commit(file);
}

QMessageBox* showAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> closed)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
    alert->setObjectName(u"exportErrorAlert"_s);
    // The message is the system's, and names the chosen file.
    OutsideText::setTexts(*alert, title, message);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QDialog::finished, alert, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    MessageBoxTitle::keepWhole(*alert);
    alert->open();
    return alert;
}

QMessageBox* save(QWidget& panel, const LocationChooser& choose, const Request& request, const QString& text,
                  const QString& failureTitle, std::optional<QString>& error,
                  const std::function<void(const QString& path)>& saved)
{
    // The chooser may run a modal loop; the panel (which holds `error`, and the chooser itself) may
    // be gone when it returns: it runs from a copy of its own.
    const QPointer<QWidget> alive = &panel;
    const LocationChooser chooser = choose;
    const QString path = chooser ? chooser(request) : QString();
    if (!alive || path.isEmpty())
        return nullptr;
    error = writeText(path, text);
    if (!error) {
        place().remember(path);
        if (saved)
            saved(path);
        // The panel's line says where the file went; said once, as the chooser gives the panel
        // back the keyboard.
        ScreenReaderAnnouncer::announce(&panel, savedText(path));
        return nullptr;
    }
    return showAlert(&panel, failureTitle, *error, [&error] { error.reset(); });
}

}  // namespace ExportFile
