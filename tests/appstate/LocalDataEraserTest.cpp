/*
 * Runs LocalDataEraser over temporary folders filled with small files and compares the result it
 * reports with what is left on disk. The parameterized cases show how prefixed, file, folder and
 * contents rows match names. The single tests after them pin the application's own tables, a
 * missing folder, a link, an item that refuses to go, and the texts. Tests that check logging
 * create a CapturedLog just before the run, so it holds the lines of that run and not those of the
 * set-up.
 */
#include "appstate/UnremovableFile.h"

#include "store/LocalDataEraser.h"
#include "support/Log.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;
using LocalDataEraser::Entry;
using TestSupport::TemporaryFolder;

namespace {

// Collects the lines logged while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        // Set before the handler is installed, so the first message already finds its collector.
        current() = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    // Undoes the constructor in reverse. Two of these must not overlap: the inner one's end leaves
    // current() null, and the outer one would then collect nothing more.
    ~CapturedLog()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    // Qt takes a plain function pointer as message handler, so handle() cannot carry an object and
    // finds the living instance here. The reference lets the constructor and destructor assign it.
    static CapturedLog*& current()
    {
        static CapturedLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (current())
            current()->m_lines.append(text);
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

QStringList entriesOf(const QString& folder)
{
    // Hidden is needed to see names such as ".chat-store-move.lock". Only the top level is listed,
    // so a folder counts as one name whatever it holds, and the expected lists must be in name
    // order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// One table, the files it meets and the outcome. `removed` is compared in order: first by the rows
// of the table, then by name within a row. Entries taken out of a folder that itself stays carry
// its name, as in "Pages/state".
struct EraseCase {
    const char* name;
    QList<Entry> table;
    QStringList files;  // created in the folder before the run ("sub/inner" makes a folder)
    QStringList removed;
    QStringList remaining;  // the folder's entries afterwards
};

// googletest finds this through the parameter's namespace and prints the case name on a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class EraseAllTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseAllTest, RemovesExactlyWhatTheTableNames)
{
    const EraseCase& c = GetParam();
    TemporaryFolder folder;
    for (const QString& file : c.files)
        folder.write(file, "contents");

    const LocalDataEraser::Result result = LocalDataEraser::eraseAll(c.table, folder.path());

    EXPECT_EQ(result.removed, c.removed);
    EXPECT_TRUE(result.notRemoved.isEmpty());
    // Read from the disk, so a result that claims more or less than was done fails here.
    EXPECT_EQ(entriesOf(folder.path()), c.remaining);
}

// The first case needs a file system that tells "Zaravel.store" from "zaravel.store". Its prefix
// takes "Zaravel.store-wal" but not "Old-Zaravel.store", because a prefix counts only at the start
// of a name. "absent.json" appears in no result: a file row without its file is not a failure. In
// "Pages" the kept "models" makes the folder stay while "state" goes whole. A contents row that
// meets a plain file removes the file itself. The case names become test names, so they may hold
// only letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Tables, EraseAllTest,
    ::testing::Values(
        EraseCase{"prefixKeepsTheMoveLockAndOtherCases",
                  {Entry::prefixed(u"Zaravel.store"_s)},
                  {u"Zaravel.store"_s, u"Zaravel.store-wal"_s, u"Zaravel.store-shm"_s, u"Zaravel.store.moving"_s,
                   u".chat-store-move.lock"_s, u"zaravel.store"_s, u"Old-Zaravel.store"_s},
                  {u"Zaravel.store"_s, u"Zaravel.store-shm"_s, u"Zaravel.store-wal"_s, u"Zaravel.store.moving"_s},
                  {u".chat-store-move.lock"_s, u"Old-Zaravel.store"_s, u"zaravel.store"_s}},
        EraseCase{"fileRowsTakeOnlyTheirName",
                  {Entry::file(u"model-pins.json"_s), Entry::file(u"absent.json"_s)},
                  {u"model-pins.json"_s, u"model-pins.json.bak"_s},
                  {u"model-pins.json"_s},
                  {u"model-pins.json.bak"_s}},
        EraseCase{"wholeFolder",
                  {Entry::folder(u"CompanionArt"_s)},
                  {u"CompanionArt/ghost.gif"_s, u"CompanionArt/nested/more.gif"_s, u"CompanionFrameCache/a.frames"_s},
                  {u"CompanionArt"_s},
                  {u"CompanionFrameCache"_s}},
        EraseCase{"folderKeepingAnEntry",
                  {Entry::folder(u"Pages"_s, {u"models"_s})},
                  {u"Pages/cache.db"_s, u"Pages/models/weights.bin"_s, u"Pages/state/a.json"_s},
                  {u"Pages/cache.db"_s, u"Pages/state"_s},
                  {u"Pages"_s}},
        // The crash handler writes into the reports folder by its path: the reports go, it stays.
        // The frame cache and the move lock go whole; the data folder's own lock stays.
        EraseCase{"theApplicationTableEmptiesTheCrashReportsFolder",
                  LocalDataEraser::entries(),
                  {u"CrashReports/Zaravel-2026-12-01-090000-000-42.ips"_s, u"CrashReports/Lumaret-old.ips"_s,
                   u"CrashReports/.hidden"_s, u"CompanionFrameCache/a.frames"_s, u".chat-store-move.lock"_s,
                   u"Zaravel.lock"_s},
                  {u"CompanionFrameCache"_s, u".chat-store-move.lock"_s, u"CrashReports/.hidden"_s,
                   u"CrashReports/Lumaret-old.ips"_s, u"CrashReports/Zaravel-2026-12-01-090000-000-42.ips"_s},
                  {u"CrashReports"_s, u"Zaravel.lock"_s}},
        // The choosers' history, its writer's lock and temporary files go; nothing else of the folder.
        EraseCase{"theBundleTableTakesTheChoosersHistory",
                  LocalDataEraser::bundleFolderEntries(),
                  {u"QtProject.conf"_s, u"QtProject.conf.lock"_s, u"QtProject.conf.Ab12Cd"_s, u"calendar.ics"_s,
                   u"keychain/items.json"_s},
                  {u"QtProject.conf"_s, u"QtProject.conf.Ab12Cd"_s, u"QtProject.conf.lock"_s},
                  {u"calendar.ics"_s, u"keychain"_s}},
        EraseCase{"theKeychainTableTakesOnlyTheRecordOfHomes",
                  LocalDataEraser::keychainFolderEntries(),
                  {u"homes.json"_s, u"items.json"_s},
                  {u"homes.json"_s},
                  {u"items.json"_s}},
        EraseCase{"contentsOfAFolderThatIsAFile",
                  {Entry::contents(u"CrashReports"_s)},
                  {u"CrashReports"_s},
                  {u"CrashReports"_s},
                  {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LocalDataEraserTest, TheApplicationTablesNameTheStoreTheListsTheArtAndTheBundleFiles)
{
    // Whole-list equality, order included: a row added to, dropped from or moved in the table
    // fails here until this list is changed too.
    EXPECT_EQ(LocalDataEraser::entries(),
              (QList<Entry>{Entry::prefixed(u"Zaravel.store"_s), Entry::file(u"venice-measurements.json"_s),
                            Entry::file(u"model-pins.json"_s), Entry::folder(u"CompanionArt"_s),
                            Entry::folder(u"Backdrops"_s), Entry::folder(u"CompanionFrameCache"_s), Entry::file(u".chat-store-move.lock"_s),
                            Entry::contents(u"CrashReports"_s)}));
    QStringList bundleNames;
    // Leaves out the last row, which is a prefix and not an exact file name; it is checked by
    // itself below.
    for (const Entry& entry : LocalDataEraser::bundleFolderEntries().first(LocalDataEraser::bundleFolderEntries().size() - 1)) {
        EXPECT_EQ(entry.kind, Entry::Kind::file);
        bundleNames.append(entry.name);
    }
    EXPECT_EQ(bundleNames, (QStringList{u"memory.md"_s, u"memory-open.md"_s, u"memory-work.md"_s,
                                        u"memory-personal.md"_s, u"instructions.txt"_s, u"accepted-servers.sealed"_s,
                                        u"accepted-servers-dev.sealed"_s, u"voice-debug.log"_s,
                                        u"local-ai-setup.log"_s, u"local-ai-runtime.log"_s}));
    EXPECT_EQ(LocalDataEraser::bundleFolderEntries().last(), Entry::prefixed(u"QtProject.conf"_s));
    EXPECT_EQ(LocalDataEraser::keychainFolderEntries(), (QList<Entry>{Entry::file(u"homes.json"_s)}));
}

TEST(LocalDataEraserTest, AMissingFolderRemovesAndLogsNothing)
{
    TemporaryFolder folder;
    CapturedLog log;
    const LocalDataEraser::Result result =
        LocalDataEraser::eraseAll(LocalDataEraser::bundleFolderEntries(), folder.filePath(u"never-made"_s));
    // An absent folder must not count as something that could not be removed, so both lists stay
    // empty.
    EXPECT_EQ(result, LocalDataEraser::Result{});
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(LocalDataEraserTest, ALinkIsRemovedWithoutTouchingWhatItPointsTo)
{
    TemporaryFolder folder;
    folder.write(u"outside/keep.txt"_s, "kept");
    QDir().mkpath(folder.filePath(u"data"_s));
    // Without the link the checks below would prove nothing, so the test stops here if it cannot
    // be made.
    ASSERT_TRUE(QFile::link(folder.filePath(u"outside"_s), folder.filePath(u"data/CompanionArt"_s)));

    const LocalDataEraser::Result result =
        LocalDataEraser::eraseAll({Entry::folder(u"CompanionArt"_s)}, folder.filePath(u"data"_s));

    EXPECT_EQ(result.removed, QStringList{u"CompanionArt"_s});
    // isSymLink() looks at the link itself and does not follow it to the folder outside.
    EXPECT_FALSE(QFileInfo(folder.filePath(u"data/CompanionArt"_s)).isSymLink());
    EXPECT_EQ(folder.read(u"outside/keep.txt"_s), "kept");
}

TEST(LocalDataEraserTest, AnItemThatCannotBeRemovedIsReportedByNameAndTheRunGoesOn)
{
    TemporaryFolder folder;
    folder.write(u"bundle/memory.md"_s, "notes");
    folder.write(u"bundle/voice-debug.log"_s, "log");
    folder.write(u"bundle/local-ai-setup.log"_s, "log");
    // Declared after the folder, so it is destroyed first, while the file's folder is still there.
    TestSupport::UnremovableFile stuck(folder.filePath(u"bundle/voice-debug.log"_s));
    if (!stuck.isInEffect())
        GTEST_SKIP() << "this file system lets every file be removed";
    CapturedLog log;

    const LocalDataEraser::Result result =
        LocalDataEraser::eraseAll(LocalDataEraser::bundleFolderEntries(), folder.filePath(u"bundle"_s));

    EXPECT_TRUE(result.notRemoved.contains(u"voice-debug.log"_s));
    EXPECT_TRUE(QFile::exists(folder.filePath(u"bundle/voice-debug.log"_s)));
    // Where the file is held by other means its neighbours may stay as well, so the exact list is
    // checked only when one item failed. Its order is that of the table, not that in which the
    // files were written.
    if (result.notRemoved.size() == 1) {
        // An immutable file leaves its folder writable: the rows before and after it still go.
        EXPECT_EQ(result.removed, (QStringList{u"memory.md"_s, u"local-ai-setup.log"_s}));
    }
    // One line per item, with its name only.
    EXPECT_EQ(log.lines().size(), result.notRemoved.size());
    EXPECT_TRUE(log.lines().contains(u"Delete All: could not remove voice-debug.log"_s));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(folder.path())) << line.toStdString();
}

TEST(LocalDataEraserTest, TheTextsNameTheApplication)
{
    EXPECT_EQ(LocalDataEraser::unreachableItems().size(), 4);
    // The leading space pins the name as a word inside the sentence, not its start.
    EXPECT_TRUE(LocalDataEraser::unreachableItems()[0].contains(u" Lumaret throws away the key"_s));
    EXPECT_EQ(LocalDataEraser::summary(),
              u"It cannot reach backups already made, anything already sent to a server, or your own files outside "
              u"Lumaret. Lumaret destroys the key its stored data was encrypted with, so an encrypted leftover "
              u"somewhere else is unreadable without it."_s);
}

}  // namespace
