#include "ui/style/FileChooserPlace.h"

#include "ui/style/WindowFront.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace {

// The places alive, in the order they were made.
QList<FileChooserPlace*>& places()
{
    static QList<FileChooserPlace*> all;
    return all;
}

// The choosers made or tracked here that are still alive.
QList<QPointer<QFileDialog>>& choosers()
{
    static QList<QPointer<QFileDialog>> all;
    return all;
}

// Hands the keyboard back to the window a chooser was opened from, however the chooser ends (a
// file chosen, several, Escape, Cancel, closed by the program).
//
// The chooser's file-name field completes what is typed in a popup list, which is still open when
// Return in that field accepts the chooser. While a popup is open the toolkit ignores a window's
// activation (it takes it for a late one meant for the popup), so the window manager's activation
// of the owner window, which comes as the chooser goes, would be dropped: the window would be the
// active window for the desktop but not for the application, with no control holding the keyboard
// and nothing said to a screen reader. So the popups go with the chooser, before the event loop
// gets to that activation, and the owner window is activated again.
class ChooserEnding final : public QObject {
public:
    explicit ChooserEnding(QFileDialog& chooser) : QObject(&chooser)
    {
        // A chooser with a parent belongs to that window; one on its own, to the window the user is
        // in when it is made.
        QWidget* owner = chooser.parentWidget() ? chooser.parentWidget()->window() : QApplication::activeWindow();
        if (owner != &chooser)
            m_owner = owner;
        chooser.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The chooser is compared by address, as the object this piece belongs to, and read only as
        // what it still is: a chooser deleted while shown hides in its dialog's destructor, when it
        // is no longer a file dialog (its completions go with it then).
        if (event->type() != QEvent::Hide || watched != parent())
            return false;
        const auto* shown = qobject_cast<const QWidget*>(watched);
        if (!shown || shown->isVisible())
            return false;
        if (const auto* chooser = qobject_cast<const QFileDialog*>(watched))
            closeCompletions(*chooser);
        QWidget* owner = m_owner.data();
        if (owner && owner->isVisible() && !QCoreApplication::closingDown())
            WindowFront::activate(*owner);
        return false;
    }

private:
    static void closeCompletions(const QFileDialog& chooser)
    {
        const QList<QLineEdit*> fields = chooser.findChildren<QLineEdit*>();
        for (const QLineEdit* field : fields) {
            const QCompleter* completer = field ? field->completer() : nullptr;
            QAbstractItemView* list = completer ? completer->popup() : nullptr;
            if (list && list->isVisible())
                list->hide();
        }
    }

    QPointer<QWidget> m_owner;
};

}  // namespace

FileChooserPlace::FileChooserPlace() { places().append(this); }

FileChooserPlace::~FileChooserPlace() { places().removeOne(this); }

QString FileChooserPlace::startFolder() const
{
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        return m_folder;
    return QDir::homePath();
}

QFileDialog* FileChooserPlace::makeChooser(QWidget* parent, const QString& title) const
{
    prepareToolkit();
    auto* chooser = new QFileDialog(parent, title, startFolder());
    track(*chooser);
    return chooser;
}

void FileChooserPlace::track(QFileDialog& chooser)
{
    QList<QPointer<QFileDialog>>& all = choosers();
    all.removeIf([](const QPointer<QFileDialog>& tracked) { return tracked.isNull(); });
    if (all.contains(&chooser))
        return;
    all.append(&chooser);
    new ChooserEnding(chooser);
}

void FileChooserPlace::remember(const QString& chosenFile)
{
    if (chosenFile.isEmpty())
        return;
    m_folder = QFileInfo(chosenFile).absolutePath();
}

void FileChooserPlace::forget() { m_folder.clear(); }

void FileChooserPlace::forgetEveryPlace()
{
    for (FileChooserPlace* place : std::as_const(places()))
        place->forget();
    // A chooser still open would write the folders it visited back into the history as it goes
    // (the toolkit saves them when a chooser is destroyed, after this has run). Each is closed as
    // cancelled, and the history goes again once it has gone.
    const QList<QPointer<QFileDialog>> open = choosers();
    for (const QPointer<QFileDialog>& tracked : open) {
        QFileDialog* chooser = tracked.data();
        if (chooser == nullptr)
            continue;
        QObject::connect(chooser, &QObject::destroyed, [] { forgetToolkitFolder(); });
        if (chooser->isVisible())
            chooser->reject();
    }
    forgetToolkitFolder();
}

namespace {

struct ToolkitHistory {
    QString folder;
    bool applied = false;
};

ToolkitHistory& toolkitHistory()
{
    static ToolkitHistory history;
    return history;
}

}  // namespace

void FileChooserPlace::forgetToolkitFolder()
{
    // The toolkit keeps the last folder any chooser entered for the whole process, with no way to
    // clear it but a chooser entering another folder: a chooser made in the home folder, never
    // shown, does that. Once gone it writes its history file, which Delete All had just removed,
    // as a chooser that was still open did: that file goes again, with what its writer left.
    const ToolkitHistory& history = toolkitHistory();
    prepareToolkit();
    // No window is made while the application ends (a chooser gone then leaves only its file).
    if (!QCoreApplication::closingDown()) {
        QFileDialog resetter(nullptr, {}, QDir::homePath());
        resetter.setAttribute(Qt::WA_DontShowOnScreen);
        resetter.setDirectory(QDir::homePath());
    }
    if (history.folder.isEmpty())
        return;
    const QString file = toolkitHistoryFile(history.folder);
    const QFileInfo info(file);
    const QStringList names =
        info.dir().entryList({info.fileName() + u'*'}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        QFile::remove(info.dir().filePath(name));
}

void FileChooserPlace::keepToolkitHistoryIn(const QString& folder)
{
    toolkitHistory() = {folder, false};
}

void FileChooserPlace::prepareToolkit()
{
    ToolkitHistory& history = toolkitHistory();
    if (history.folder.isEmpty() || history.applied)
        return;
    // The choosers open their settings as "QtProject" in the native format and the user's scope.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, history.folder);
    history.applied = true;
}

QString FileChooserPlace::toolkitHistoryFile(const QString& folder) { return QDir(folder).filePath(u"QtProject.conf"_s); }
