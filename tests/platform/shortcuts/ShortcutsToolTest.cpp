// Our `shortcuts` command over a folder of scripts: which files are Shortcuts, and how it answers.

#include "platform/shortcuts/ShortcutsFolder.h"
#include "platform/shortcuts/ShortcutsProcessCommand.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks one folder of scripts in two ways: through ShortcutsFolder, asked directly, and through
// ShortcutsProcessCommand, run with arguments. SetUp fills the folder anew for each test, and a
// test may add more with script(). tool() links that folder into the place under XDG_DATA_HOME
// where the command looks, then returns its exit status and output. Both ways therefore read the
// same files and must agree on the names.
class ShortcutsTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        script(u"B.sh"_s, "echo B; cat");
        script(u"a.py"_s, "echo A");
        script(u"Café"_s, "echo cafe");
        script(u".hidden.sh"_s, "echo hidden");
        home.write(u"Shortcuts/notes.txt"_s, "not executable");
        // The directory `folder` normally carries execute bits itself, as it needs them to be
        // entered, so a test of that permission alone would take it for a shortcut.
        home.write(u"Shortcuts/folder/inner.sh"_s, "#!/bin/sh\n");
    }
    void script(const QString& name, const QByteArray& body)
    {
        const QString path = home.write(u"Shortcuts/"_s + name, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ShortcutsCommand::Outcome tool(const QStringList& arguments)
    {
        // The command looks in <data>/app.zaravel.Lumaret/Shortcuts; the data folder is the test's.
        home.write(u"data/app.zaravel.Lumaret/.keep"_s, "");
        // A test may call tool() several times. QFile::link does not replace an existing link but
        // returns false, and the link from the first call goes on serving the same folder.
        QFile::link(home.filePath(u"Shortcuts"_s), home.filePath(u"data/app.zaravel.Lumaret/Shortcuts"_s));
        ShortcutsProcessCommand::Options options;
        options.extraEnvironment = {{"XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s))}};
        return ShortcutsProcessCommand(options).run(arguments, 5s, {});
    }

    TestSupport::TemporaryFolder home;
};

TEST_F(ShortcutsTool, ExecutableFilesAreShortcutsNamedWithoutTheirScriptExtension)
{
    const ShortcutsFolder folder(home.filePath(u"Shortcuts"_s));
    QStringList names;
    for (const auto& entry : folder.entries())
        names.append(entry.name);
    // The order ignores letter case: by code unit, B would come before a. The hidden script is
    // left out although it is executable, and Café counts without an extension.
    EXPECT_EQ(names, (QStringList{u"a"_s, u"B"_s, u"Café"_s}));
    EXPECT_TRUE(folder.find(u"B"_s).has_value());
    EXPECT_FALSE(folder.find(u"b"_s).has_value());
    EXPECT_FALSE(folder.find(u"B.sh"_s).has_value());
}

TEST_F(ShortcutsTool, OneRuleNamesListsAndFindsAShortcut)
{
    script(u" Padded \u00a0.sh"_s, "echo padded");
    script(u"Line\u2028Break.sh"_s, "echo line");
    script(u"Para\u2029graph"_s, "echo paragraph");

    const ShortcutsFolder folder(home.filePath(u"Shortcuts"_s));
    QStringList names;
    for (const auto& entry : folder.entries())
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList{u"a"_s, u"B"_s, u"Café"_s, u"Padded"_s}));
    for (const QString& asked : {u"Padded"_s, u" Padded \u00a0"_s, u"\tPadded"_s}) {
        const auto found = folder.find(asked);
        ASSERT_TRUE(found.has_value()) << asked.toStdString();
        EXPECT_EQ(found->name, u"Padded"_s);
    }
    EXPECT_FALSE(folder.find(u"Line\u2028Break"_s).has_value());
    EXPECT_FALSE(folder.find(u" "_s).has_value());

    struct Case {
        QString text;
        std::optional<QString> name;
    };
    // A line break refuses the text even at its end, where trimming could have removed it:
    // "Morning\n" gives no name, not "Morning". Blanks inside a name are kept as they are.
    const Case cases[] = {
        {u"\t Morning \u3000"_s, u"Morning"_s},
        {u"Two  words"_s, u"Two  words"_s},
        {u" \t\u2003"_s, std::nullopt},
        {u"A\u2028B"_s, std::nullopt},
        {u"A\u2029"_s, std::nullopt},
        {u"A\u0085B"_s, std::nullopt},
        {u"A\rB"_s, std::nullopt},
        {u"Morning\n"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutsFolder::shortcutName(c.text), c.name) << c.text.toStdString();

    // The command lists the trimmed name and runs it by that name.
    const auto listing = tool({u"list"_s});
    EXPECT_EQ(listing.output, "a\nB\nCaf\xC3\xA9\nPadded\n");
    const auto ran = tool({u"run"_s, u"Padded"_s});
    EXPECT_EQ(ran.exitStatus, 0);
    EXPECT_EQ(ran.output, "padded\n");
}

TEST_F(ShortcutsTool, TheCommandListsAndRuns)
{
    // B.sh prints its own line and then copies its standard input with cat, so this text shows up
    // in the output only if the file reached the script there.
    const QString input = home.write(u"input.txt"_s, "from the input file");
    struct Row {
        QStringList arguments;
        int status;
        QByteArray output;  // the start of it, for messages
    };
    const Row rows[] = {
        {{u"list"_s}, 0, "a\nB\nCaf\xC3\xA9\n"},
        {{u"run"_s, u"B"_s, u"--input-path"_s, input}, 0, "B\nfrom the input file"},
        {{u"run"_s, u"Café"_s}, 0, "cafe\n"},
        {{u"run"_s, u"Nope"_s}, 1, "shortcuts: no shortcut named"},
        {{u"run"_s, u"B"_s, u"--input-path"_s, home.filePath(u"missing.txt"_s)}, 1, "shortcuts: cannot read"},
        {{u"run"_s}, 64, "usage:"},
        {{u"list"_s, u"extra"_s}, 64, "usage:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        const auto outcome = tool(row.arguments);
        EXPECT_EQ(outcome.exitStatus, row.status);
        EXPECT_TRUE(outcome.output.startsWith(row.output)) << outcome.output.toStdString();
    }
}

}  // namespace
