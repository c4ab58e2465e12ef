#include "appstate/AppStateFixture.h"
#include "appstate/UnremovableFile.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "privatecloud/VeniceMeasurementListStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;

namespace {

// The data folder as saves ended by a kill leave it: beside each file Lumaret saves, the temporary
// file its save was writing, made with the naming of the save itself ("<name>.XXXXXX"); and files
// of other names, the user's or Lumaret's, that must stay.
class InterruptedSavesTest : public AppStateFixture {
protected:
    // Leaves the temporary file of an unfinished save of `relative` in the data folder and gives its
    // path relative to the data folder.
    QString leaveTemporaryOf(const QString& relative)
    {
        QDir().mkpath(QFileInfo(dataPath(relative)).absolutePath());
        QTemporaryFile file(dataPath(relative) + u".XXXXXX"_s);
        file.setAutoRemove(false);
        EXPECT_TRUE(file.open()) << relative.toStdString();
        file.write("half of a save");
        return QDir(data.path()).relativeFilePath(file.fileName());
    }

    // Leaves the temporary files of unfinished saves of every kind; gives their relative paths.
    QStringList leaveTemporaries()
    {
        const QString bundle = u"app.zaravel.Lumaret/"_s;
        QStringList left;
        for (const QString& saved :
             {bundle + MemoryStore::fileName(), bundle + SystemPromptStore::fileName(),
              bundle + VeniceMeasurementListStore::defaultName(), bundle + u"calendar.ics"_s,
              bundle + u"QtProject.conf"_s, bundle + u"keychain/items.json"_s, bundle + u"keychain/homes.json"_s,
              u"Zaravel/model-pins.json"_s, u"Zaravel/runtime-process.json"_s, u"Zaravel/Zaravel.store.moving"_s,
              u"Zaravel/Backdrops/custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg"_s,
              u"Zaravel/CompanionFrameCache/ghost-1-2.frames.tmp"_s})
            left.append(leaveTemporaryOf(saved));
        // The frame cache's own temporary file, saved whole but not yet renamed to its name.
        left.append(u"Zaravel/CompanionFrameCache/ghost-3-4.frames.tmp"_s);
        data.write(left.last(), "ZFC1");
        return left;
    }

    // Files that are not temporary files of Lumaret's saves, and stay.
    QStringList leaveOthers()
    {
        const QStringList others{
            // The files kept on purpose themselves.
            u"app.zaravel.Lumaret/calendar.ics"_s,
            u"Zaravel/runtime-process.json"_s,
            // Names that only look like a save's temporary file.
            u"app.zaravel.Lumaret/memory.md.bak"_s,
            u"app.zaravel.Lumaret/memory.md.AbCdE"_s,
            u"app.zaravel.Lumaret/memory.md.AbCdEfG"_s,
            u"app.zaravel.Lumaret/memory.md.AbC4Ef"_s,
            u"app.zaravel.Lumaret/memory.mdxAbCdEf"_s,
            u"app.zaravel.Lumaret/amemory.md.AbCdEf"_s,
            // A temporary-looking name beside a file that is not one of Lumaret's.
            u"app.zaravel.Lumaret/notes.txt.AbCdEf"_s,
            // The user's scripts and the runtime's folder, which Lumaret's saves do not write.
            u"app.zaravel.Lumaret/Shortcuts/tidy.sh.AbCdEf"_s,
            u"Zaravel/runtime/model-pins.json.AbCdEf"_s,
            // A picture that is not one of the backdrops' copies.
            u"Zaravel/Backdrops/holiday.jpg.AbCdEf"_s,
        };
        for (const QString& other : others)
            data.write(other, "kept");
        return others;
    }

    QStringList existing(const QStringList& relatives) const
    {
        QStringList found;
        for (const QString& relative : relatives) {
            if (QFileInfo::exists(dataPath(relative)))
                found.append(relative);
        }
        return found;
    }
};

TEST_F(InterruptedSavesTest, AStartRemovesTheTemporaryFilesOfUnfinishedSavesAndNothingElse)
{
    const QStringList temporaries = leaveTemporaries();
    const QStringList others = leaveOthers();

    build();

    EXPECT_EQ(existing(temporaries), QStringList());
    EXPECT_EQ(existing(others), others);
}

// Delete All removes them too, the calendar's among them, though the calendar itself stays; one
// it cannot remove is named among what stayed, so the report does not say everything is gone.
TEST_F(InterruptedSavesTest, DeleteAllRemovesThemAndNamesOneThatStayed)
{
    build();
    const QStringList temporaries = leaveTemporaries();
    const QString stuckPath = leaveTemporaryOf(u"app.zaravel.Lumaret/"_s + MemoryStore::fileName());
    data.write(u"app.zaravel.Lumaret/calendar.ics"_s, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");

    AppState::DeletionReport report;
    {
        TestSupport::UnremovableFile stuck(dataPath(stuckPath));
        if (!stuck.isInEffect())
            GTEST_SKIP() << "this file system lets every file be removed";
        report = state->deleteAllLocalData();
    }

    EXPECT_EQ(existing(temporaries), QStringList());
    // Those beside the notes and the calendar, which no row of the tables names (the backdrops and
    // the frame cache go as whole folders).
    for (const QString& temporary : temporaries.first(1) + temporaries.sliced(3, 1))
        EXPECT_TRUE(report.removed.contains(temporary)) << temporary.toStdString();
    EXPECT_TRUE(report.notRemoved.contains(stuckPath)) << report.notRemoved.join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(dataPath(u"app.zaravel.Lumaret/calendar.ics"_s)));
}

}  // namespace
