/*
 * Checks the switch that starts the application at login by writing or removing a desktop entry in
 * an autostart folder. Each service gets a backend made from a folder and the path of the
 * executable; a test turns it on or off and compares the state, the last error and the real file
 * on disk. refresh() only reads the state from that file. The quoting of the path, the reading of
 * an entry and the judgement on where the executable lies are also called directly as static
 * functions, so their rules can be tested on plain values.
 */
#include "system/LaunchAtLoginService.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using TestSupport::TemporaryFolder;

namespace {

// The autostart entry of the desktop, in a folder of the test's own.
TEST(LaunchAtLoginAutostartTest, TheEntryIsWrittenAndRemovedAndAFolderThatCannotBeMadeIsReported)
{
    TemporaryFolder folder;
    // Neither of the two folder levels exists yet, so turning the switch on has to create both.
    const QString autostart = folder.filePath(u"config/autostart"_s);
    LaunchAtLoginService service(
        LaunchAtLoginService::autostartBackend(autostart, u"/opt/Lumaret $HOME/bin/lumaret"_s));
    service.setEnabled(true);
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::on);
    EXPECT_FALSE(service.lastError());
    QFile entry(autostart + u"/app.zaravel.Lumaret.desktop"_s);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // In the file two backslashes stand before the dollar sign. The string escape turns them into
    // one, and inside the quotes that one keeps the dollar sign literal, so $HOME stays part of
    // the path.
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(u"\nExec=\"/opt/Lumaret \\\\$HOME/bin/lumaret\"\n"_s))
        << "the path is quoted and nothing in it is expanded";
    entry.close();

    service.setEnabled(false);
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);
    EXPECT_FALSE(entry.exists());

    // A plain file in the place of a parent folder makes creating "blocked/autostart" fail for
    // every user, which missing permissions would not do for root.
    folder.write(u"blocked"_s, "a file where the folder should be");
    LaunchAtLoginService blocked(
        LaunchAtLoginService::autostartBackend(folder.filePath(u"blocked/autostart"_s), u"/usr/bin/lumaret"_s));
    blocked.setEnabled(true);
    EXPECT_EQ(blocked.state(), LaunchAtLoginService::State::off);
    ASSERT_TRUE(blocked.lastError());
    // Only the beginning is compared, since the rest gives the cause of the failure.
    EXPECT_TRUE(blocked.lastError()->startsWith(u"Launch at Login could not be changed: "_s));
}

// The Exec line of the autostart entry, as a desktop reads it back: the string escapes of the value
// first, then the quoting of the argument.
TEST(LaunchAtLoginAutostartTest, ThePathIsQuotedAndEscapedAsTheEntryFormatRequires)
{
    struct Case {
        const char* name;
        QString path;
        // The whole argument as it stands in the file, with the quotes around it.
        QString exec;
    };
    // A backslash goes through both layers: quoting makes it two and the string escape makes those
    // four. A percent sign is doubled, because a single one starts a field code in an Exec line,
    // as %f does. A line break needs only the string escape and becomes a backslash and an "n"; a
    // real one would end the line.
    const Case cases[] = {
        {"plain", u"/usr/bin/lumaret"_s, u"\"/usr/bin/lumaret\""_s},
        {"spaces", u"/opt/My Apps/lumaret"_s, u"\"/opt/My Apps/lumaret\""_s},
        {"double quote", u"/opt/a\"b/lumaret"_s, u"\"/opt/a\\\\\"b/lumaret\""_s},
        {"dollar", u"/opt/$HOME/lumaret"_s, u"\"/opt/\\\\$HOME/lumaret\""_s},
        {"backtick", u"/opt/`id`/lumaret"_s, u"\"/opt/\\\\`id\\\\`/lumaret\""_s},
        {"backslash", u"/opt/a\\b/lumaret"_s, u"\"/opt/a\\\\\\\\b/lumaret\""_s},
        {"percent", u"/opt/100%/lumaret %f"_s, u"\"/opt/100%%/lumaret %%f\""_s},
        {"line break", u"/opt/a\nb/lumaret"_s, u"\"/opt/a\\nb/lumaret\""_s},
        {"single quote and semicolon", u"/opt/it's;here/lumaret"_s, u"\"/opt/it's;here/lumaret\""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchAtLoginService::execArgument(c.path), c.exec);
        // The full text is compared, so an added key or a changed order fails here too.
        EXPECT_EQ(LaunchAtLoginService::autostartEntry(c.path),
                  u"[Desktop Entry]\nType=Application\nName=Lumaret\nExec="_s + c.exec
                      + u"\nX-GNOME-Autostart-enabled=true\n"_s);
    }
}

TEST(LaunchAtLoginAutostartTest, TheEntryIsOnlyTheOwnersAndFollowsTheToggleOnOffOn)
{
    TemporaryFolder folder;
    const QString autostart = folder.filePath(u"autostart"_s);
    const QString entryPath = autostart + u"/app.zaravel.Lumaret.desktop"_s;
    LaunchAtLoginService service(LaunchAtLoginService::autostartBackend(autostart, u"/usr/bin/lumaret"_s));
    // With no folder and no entry the state reads as off, and a missing file is not an error.
    service.refresh();
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);

    // The last pass shows that the switch works again after a removal. It also leaves the entry in
    // place for the checks below.
    for (const bool enabled : {true, false, true}) {
        SCOPED_TRACE(enabled);
        service.setEnabled(enabled);
        EXPECT_EQ(service.state(), enabled ? LaunchAtLoginService::State::on : LaunchAtLoginService::State::off);
        EXPECT_FALSE(service.lastError());
        EXPECT_EQ(QFileInfo::exists(entryPath), enabled);
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(entryPath).constData(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits. 0600 lets the owner
    // read and write and gives nobody else access.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.read(u"autostart/app.zaravel.Lumaret.desktop"_s),
              LaunchAtLoginService::autostartEntry(u"/usr/bin/lumaret"_s).toUtf8());
    // No temporary file is left beside the entry.
    EXPECT_EQ(QDir(autostart).entryList(QDir::Files), QStringList{u"app.zaravel.Lumaret.desktop"_s});

    // Turning off twice is fine: an entry that is already gone is not a failure.
    service.setEnabled(false);
    service.setEnabled(false);
    EXPECT_FALSE(service.lastError());
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);
}

// The desktop turns an entry off inside the file (its autostart settings write Hidden=true or
// X-GNOME-Autostart-enabled=false) without removing it: the switch then reads off.
TEST(LaunchAtLoginAutostartTest, AnEntryTheDesktopTurnedOffReadsOffAndTurningOnStartsItAgain)
{
    // The entry as the service writes it, used to build several rows and as the expected file
    // after turning the switch on.
    const QByteArray ours = LaunchAtLoginService::autostartEntry(u"/usr/bin/lumaret"_s).toUtf8();
    struct Case {
        const char* name;
        QByteArray contents;
        bool on;
    };
    // Either key can turn the entry off: the "hidden" row still has X-GNOME-Autostart-enabled=true
    // in it and reads off. A key that is absent leaves the entry on, as the "shown again" row
    // shows.
    const Case cases[] = {
        {"as written", ours, true},
        {"hidden", ours + "Hidden=true\n", false},
        {"turned off by the desktop",
         "[Desktop Entry]\nType=Application\nExec=lumaret\nX-GNOME-Autostart-enabled=false\n", false},
        {"with Windows line ends and spaces", "[Desktop Entry]\r\nExec=lumaret\r\nHidden = true\r\n", false},
        {"0 counts as false", "[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
        {"the last of two keys wins", ours + "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"shown again", "[Desktop Entry]\nHidden=false\n", true},
        {"keys of another group do not count",
         ours + "\n[Desktop Action Quiet]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", true},
        {"a comment does not count", ours + "# Hidden=true\n", true},
        {"a value that is no boolean leaves the default", "[Desktop Entry]\nHidden=yes\n", true},
        {"keys are case-sensitive", "[Desktop Entry]\nhidden=true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchAtLoginService::autostartEntryIsEnabled(c.contents), c.on);

        // The same contents go through a real file as well, so the state after refresh must agree
        // with the direct reading above.
        TemporaryFolder folder;
        folder.write(u"autostart/app.zaravel.Lumaret.desktop"_s, c.contents);
        LaunchAtLoginService service(
            LaunchAtLoginService::autostartBackend(folder.filePath(u"autostart"_s), u"/usr/bin/lumaret"_s));
        service.refresh();
        EXPECT_EQ(service.state(), c.on ? LaunchAtLoginService::State::on : LaunchAtLoginService::State::off);
        // Turning it on writes our own entry over the one the desktop turned off.
        service.setEnabled(true);
        EXPECT_EQ(service.state(), LaunchAtLoginService::State::on);
        // The file must be exactly our entry. Adding to the old one could leave a Hidden=true
        // behind that still turns it off.
        EXPECT_EQ(folder.read(u"autostart/app.zaravel.Lumaret.desktop"_s), ours);
    }

    // An entry too large for an autostart file is not read, and counts as off.
    TemporaryFolder folder;
    // The padding alone is as long as the limit, so the entry before it takes the file over. The
    // padding forms one comment line, and comments do not count, so the entry would read as on if
    // it were read at all.
    folder.write(u"autostart/app.zaravel.Lumaret.desktop"_s,
                 ours + QByteArray(LaunchAtLoginService::largestAutostartEntry, '#'));
    LaunchAtLoginService service(
        LaunchAtLoginService::autostartBackend(folder.filePath(u"autostart"_s), u"/usr/bin/lumaret"_s));
    service.refresh();
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);
}

TEST(LaunchAtLoginLocationTest, AnExecutableInABuildTreeOrOnAReadOnlyVolumeIsNotAStablePlace)
{
    TemporaryFolder folder;
    // This file marks its folder as a build tree. The executable lies three folders deeper, so the
    // check has to look through the parent folders as well.
    folder.write(u"build/CMakeCache.txt"_s, "CMAKE_BUILD_TYPE:STRING=Debug\n");
    const QString inBuildTree = folder.write(u"build/src/ui/shell/lumaret"_s, "");
    const QString installed = folder.write(u"prefix/bin/lumaret"_s, "");

    const std::optional<QString> buildProblem = LaunchAtLoginService::locationProblemOf(inBuildTree);
    ASSERT_TRUE(buildProblem);
    // The problem is a short phrase that names the folder with the cache file, not the one with
    // the executable.
    EXPECT_EQ(*buildProblem, u"build folder "_s + QDir(folder.filePath(u"build"_s)).absolutePath());
    EXPECT_FALSE(LaunchAtLoginService::locationProblemOf(installed));

    // Turning on from the build tree is refused with the sentence for an unusable place, and
    // nothing is written; turning off needs no stable place.
    const QString autostart = folder.filePath(u"autostart"_s);
    LaunchAtLoginService service(LaunchAtLoginService::autostartBackend(autostart, inBuildTree));
    service.setEnabled(true);
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);
    EXPECT_EQ(service.lastError(),
              u"Lumaret cannot register itself from this location. Install Lumaret on this computer and open the "
              u"installed copy, then try again."_s);
    EXPECT_EQ(service.remedy(), LaunchAtLoginService::Remedy::moveToApplications);
    // Not even the autostart folder was created, so the refusal comes before anything touches the
    // disk.
    EXPECT_FALSE(QFileInfo::exists(autostart));
    // A successful change also clears the error that the refusal left.
    service.setEnabled(false);
    EXPECT_FALSE(service.lastError());

    // The sentence depends on the problem it is given: a volume gets this one about the drive,
    // while the build folder above got the general one. Calling the function directly needs no
    // such volume.
    EXPECT_EQ(LaunchAtLoginService::locationMessage(u"read-only or removable volume"_s),
              u"Lumaret is on a drive that can be disconnected or is read-only, so its autostart entry cannot count "
              u"on finding it at login. Install Lumaret on this computer's own disk and open it from there."_s);
}

}  // namespace
