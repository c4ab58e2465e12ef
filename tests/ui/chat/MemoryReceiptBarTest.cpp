#include "../HeardAnnouncements.h"

#include "agent/MemoryStore.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"
#include "ui/chat/LineLimitedLabel.h"
#include "ui/chat/MemoryReceiptBar.h"
#include "ui/chat/MemoryReceiptRow.h"
#include "ui/style/SymbolButton.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// A bar over a memory store whose notes live in a temporary folder.
class MemoryReceiptBarTest : public ::testing::Test {
protected:
    MemoryReceiptBarTest()
        : settings(std::make_shared<InMemorySettingsRepository>()), memory(settings, folder.path()), bar(memory, &host)
    {
        memory.setEnabled(true);
        host.resize(480, 300);
        host.show();
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        for (const MemoryReceiptRow* row : bar.rows())
            titles.append(row->titleLabel().text() + u": "_s + row->textLabel().fullText());
        return titles;
    }

    QStringList noteTexts() const
    {
        QStringList texts;
        for (const MemoryStore::Fact& fact : memory.facts())
            texts.append(fact.text);
        return texts;
    }

    // Clicks a row's button and lets the removed rows go.
    void click(QAbstractButton& button)
    {
        QTest::mouseClick(&button, Qt::LeftButton);
        QApplication::processEvents();
    }

    TestSupport::TemporaryFolder folder;
    SettingsStore settings;
    MemoryStore memory;
    QWidget host;
    MemoryReceiptBar bar;
};

TEST_F(MemoryReceiptBarTest, ShowsNothingWithoutReceiptsAndOneRowPerSaveOldestFirst)
{
    EXPECT_TRUE(bar.isHidden());
    memory.remember(u"Lives in Lisbon"_s);
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(shownTitles(), QStringList{u"Remembered: Lives in Lisbon"_s});

    for (const QString& note : {u"Has a dog called Pixel"_s, u"Prefers tea"_s, u"Plays the cello"_s})
        memory.remember(note);
    EXPECT_EQ(shownTitles(), (QStringList{u"Remembered: Has a dog called Pixel"_s, u"Remembered: Prefers tea"_s,
                                          u"Remembered: Plays the cello"_s}))
        << "the store keeps the three most recent";

    const MemoryReceiptRow* row = bar.rows().first();
    EXPECT_EQ(row->undoButton().text(), u"Undo"_s);
    EXPECT_EQ(row->undoButton().accessibleName(), u"Undo remembering: Has a dog called Pixel"_s);
    EXPECT_EQ(row->keepButton().toolTip(), u"Keep this note"_s);
    EXPECT_EQ(row->keepButton().accessibleName(), u"Keep this note"_s);
    EXPECT_EQ(row->textLabel().maximumLines(), 2);
}

TEST_F(MemoryReceiptBarTest, UndoReversesTheSaveAndKeepOnlyRemovesTheRow)
{
    memory.remember(u"Prefers tea"_s);
    ASSERT_EQ(bar.rows().size(), 1);
    click(bar.rows().first()->keepButton());
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(noteTexts(), QStringList{u"Prefers tea"_s});

    // An update shows as such; Undo brings the old text back.
    const std::optional<MemoryStore::Receipt> update = memory.remember(u"PREFERS TEA!"_s);
    ASSERT_TRUE(update);
    ASSERT_EQ(update->previousText, u"Prefers tea"_s);
    EXPECT_EQ(noteTexts(), QStringList{u"PREFERS TEA!"_s});
    ASSERT_EQ(bar.rows().size(), 1);
    EXPECT_EQ(bar.rows().first()->titleLabel().text(), u"Updated a note"_s);
    EXPECT_EQ(bar.rows().first()->textLabel().fullText(), u"PREFERS TEA!"_s);
    click(bar.rows().first()->undoButton());
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(noteTexts(), QStringList{u"Prefers tea"_s});

    // A new note is removed by Undo.
    memory.remember(u"Plays the cello"_s);
    click(bar.rows().first()->undoButton());
    EXPECT_FALSE(noteTexts().contains(u"Plays the cello"_s));
}

TEST_F(MemoryReceiptBarTest, UndoOfANoteDeletedElsewhereOnlyRemovesTheRow)
{
    const std::optional<MemoryStore::Receipt> receipt = memory.remember(u"Lives in Lisbon"_s);
    ASSERT_TRUE(receipt);
    // Deleting the note drops its receipt as well; a stale receipt put back shows again.
    memory.deleteFact(receipt->factID);
    EXPECT_TRUE(bar.isHidden());
    memory.setReceipts({*receipt});
    ASSERT_EQ(bar.rows().size(), 1);
    const QStringList before = noteTexts();
    click(bar.rows().first()->undoButton());
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(noteTexts(), before);
}

// A note the disk has no room for is kept in memory only: its receipt comes from the save's answer,
// so it reads "Not saved" with why, offers no Undo of a save that did not happen, and is said once in
// those words, never as remembered. A later save that reaches the disk is receipted as remembered.
TEST_F(MemoryReceiptBarTest, ANoteTheDiskHasNoRoomForIsShownAndSaidAsNotSaved)
{
    const struct {
        const char* name;
        QString saved;  // a note saved before the disk is full; empty for none
        QString note;
    } cases[] = {
        {"a new note", QString(), u"Lives in Lisbon"_s},
        {"an update of a saved note", u"Prefers tea"_s, u"PREFERS TEA!"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory.clear();
        if (!c.saved.isEmpty())
            memory.dismiss(*memory.remember(c.saved));
        TestSupport::Heard heard;
        {
            const TestSupport::FileSizeLimit fullDisk(0);
            memory.remember(c.note);
        }
        ASSERT_TRUE(memory.saveFailure().has_value());
        ASSERT_EQ(bar.rows().size(), 1);
        const MemoryReceiptRow& row = *bar.rows().first();
        EXPECT_EQ(row.titleLabel().text(), u"Not saved"_s);
        EXPECT_EQ(row.textLabel().fullText(), c.note);
        ASSERT_TRUE(row.reasonLabel().isVisibleTo(&host));
        EXPECT_TRUE(row.reasonLabel().text().contains(*memory.saveFailure())) << row.reasonLabel().text().toStdString();
        EXPECT_FALSE(row.undoButton().isVisibleTo(&host)) << "no Undo of a save that did not happen";
        EXPECT_EQ(row.keepButton().accessibleName(), u"Dismiss"_s);
        EXPECT_TRUE(row.accessibleName().startsWith(u"Not saved: "_s + c.note)) << row.accessibleName().toStdString();
        EXPECT_TRUE(row.accessibleName().endsWith(row.reasonLabel().text())) << row.accessibleName().toStdString();
        EXPECT_EQ(heard.said, QStringList{row.accessibleName()}) << "said once, as not saved";

        // Room again: the next note reaches the disk with every note kept meanwhile, and says so.
        memory.remember(u"Walks to work"_s);
        QApplication::processEvents();  // a row added to the shown bar shows on the layout's next turn
        ASSERT_FALSE(memory.saveFailure().has_value());
        ASSERT_EQ(bar.rows().size(), 2);
        const MemoryReceiptRow& saved = *bar.rows().last();
        EXPECT_EQ(saved.titleLabel().text(), u"Remembered"_s);
        EXPECT_FALSE(saved.reasonLabel().isVisibleTo(&host));
        EXPECT_TRUE(saved.undoButton().isVisibleTo(&host));
        EXPECT_EQ(heard.said.last(), u"Remembered: Walks to work"_s);
    }
}

TEST_F(MemoryReceiptBarTest, ALongNoteIsCutAtTwoLinesButUndoNamesAllOfIt)
{
    const QString note = u"Is planning a long walking trip along the coast from Porto to Santiago "_s
                         u"with two friends next spring and wants light gear suggestions"_s;
    memory.remember(note);
    ASSERT_EQ(bar.rows().size(), 1);
    MemoryReceiptRow* row = bar.rows().first();
    host.resize(300, 200);
    row->resize(300, row->heightForWidth(300));
    row->textLabel().resize(160, row->textLabel().heightForWidth(160));
    EXPECT_TRUE(row->textLabel().text().endsWith(QChar(0x2026))) << row->textLabel().text().toStdString();
    EXPECT_EQ(row->textLabel().fullText(), MemoryStore::cleaned(note));
    EXPECT_EQ(row->undoButton().accessibleName(), u"Undo remembering: "_s + MemoryStore::cleaned(note));
}

}  // namespace
