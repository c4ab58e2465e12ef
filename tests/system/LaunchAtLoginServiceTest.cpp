#include "system/LaunchAtLoginService.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using TestSupport::TemporaryFolder;

namespace {

// The autostart entry of the desktop, in a folder of the test's own.
TEST(LaunchAtLoginAutostartTest, TheEntryIsWrittenAndRemovedAndAFolderThatCannotBeMadeIsReported)
{
    TemporaryFolder folder;
    const QString autostart = folder.filePath(u"config/autostart"_s);
    LaunchAtLoginService service(
        LaunchAtLoginService::autostartBackend(autostart, u"/opt/Lumaret $HOME/bin/lumaret"_s));
    service.setEnabled(true);
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::on);
    EXPECT_FALSE(service.lastError());
    QFile entry(autostart + u"/app.zaravel.Lumaret.desktop"_s);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(u"\nExec=\"/opt/Lumaret \\\\$HOME/bin/lumaret\"\n"_s))
        << "the path is quoted and nothing in it is expanded";
    entry.close();

    service.setEnabled(false);
    EXPECT_EQ(service.state(), LaunchAtLoginService::State::off);
    EXPECT_FALSE(entry.exists());

    folder.write(u"blocked"_s, "a file where the folder should be");
    LaunchAtLoginService blocked(
        LaunchAtLoginService::autostartBackend(folder.filePath(u"blocked/autostart"_s), u"/usr/bin/lumaret"_s));
    blocked.setEnabled(true);
    EXPECT_EQ(blocked.state(), LaunchAtLoginService::State::off);
    ASSERT_TRUE(blocked.lastError());
    EXPECT_TRUE(blocked.lastError()->startsWith(u"Launch at Login could not be changed: "_s));
}

}  // namespace
