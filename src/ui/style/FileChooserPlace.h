#pragma once

#include <QtCore/QString>

class QFileDialog;
class QWidget;

// Where one of the application's file choosers opens, and where the toolkit's choosers keep what
// they remember.
//
// A chooser opens in the user's home folder the first time, then in the folder of the file last
// chosen with it. That folder is remembered in memory only, for the session: nothing of it is
// written to disk. Every place alive can be made to forget at once (Delete All Local Data). Main
// thread only.
class FileChooserPlace {
public:
    FileChooserPlace();
    ~FileChooserPlace();
    FileChooserPlace(const FileChooserPlace&) = delete;
    FileChooserPlace& operator=(const FileChooserPlace&) = delete;

    // The folder the chooser opens in: the one remembered while it is still a folder, else the
    // user's home folder (never the folder the application was started from).
    QString startFolder() const;
    // A new chooser, made in startFolder() (prepareToolkit() done first) and tracked. Made there,
    // rather than moved there once made, it has no earlier folder behind its Back button: a chooser
    // made without a folder first enters the folder any chooser of the process visited last. It is
    // tracked as track() says. Its title says what it is for ("Attach a Document or Image"), which
    // a screen reader reads as the chooser opens (Qt's own title is "Open").
    QFileDialog* makeChooser(QWidget* parent, const QString& title) const;
    // Has forgetEveryPlace() close `chooser` too, should it still be open then, and clear what it
    // writes into the toolkit's history once it is gone. However the chooser ends, the window it
    // belongs to (its parent's window; for one without a parent, the window active when it is
    // tracked) is then the active window with the keyboard where it was, or where the chooser's
    // caller put it meanwhile. makeChooser() does this for its own.
    static void track(QFileDialog& chooser);
    // The folder remembered; empty when none.
    const QString& rememberedFolder() const { return m_folder; }
    // Remembers the folder of `chosenFile`, a file the user chose with the chooser.
    void remember(const QString& chosenFile);
    // Forgets the remembered folder: the chooser opens in the home folder again.
    void forget();
    // Has every place alive forget its folder, so that no chooser opens where the user browsed
    // before, nor writes that folder into the toolkit's history again. A tracked chooser still open
    // is closed as cancelled; the toolkit writes its history when a chooser is destroyed, so the
    // history file goes again once each tracked chooser alive now has gone. The toolkit's own memory
    // of the last folder visited, kept for the process, is set to the home folder too, so that no
    // chooser made without a folder enters the earlier one first.
    static void forgetEveryPlace();

    // The toolkit's file choosers write the folders they visited, their history and their sidebar
    // into "QtProject.conf" in the user's configuration folder, a file every Qt program of the user
    // shares and that Delete All Local Data could not clear without touching the others' entries.
    // This has them write it into `folder`, one of the application's own folders, instead. Call at
    // start; the choosers call prepareToolkit() before they are made, which applies it.
    static void keepToolkitHistoryIn(const QString& folder);
    // Points the native settings format's user folder at the folder given above, once, before the
    // first chooser is made. Done this late because it moves every settings file opened afterwards
    // in that format by organisation name: the application's own settings and the older builds'
    // settings it reads are opened at start, before any chooser, and keep their place.
    static void prepareToolkit();
    // The toolkit's history file as keepToolkitHistoryIn() places it in `folder`.
    static QString toolkitHistoryFile(const QString& folder);

private:
    static void forgetToolkitFolder();

    QString m_folder;
};
