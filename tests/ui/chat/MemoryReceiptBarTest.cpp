#include "agent/MemoryStore.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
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
