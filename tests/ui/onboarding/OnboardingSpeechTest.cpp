#include "OnboardingViewFixture.h"

#include "support/EventLoop.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "voice/AudioPermissionService.h"

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;
using Page = OnboardingViewModel::Page;

// What a user who cannot see the welcome hears of what it shows: where each page stands, a result
// that appears by itself, and what each control is about.

namespace {

using OnboardingSpeechTest = TestSupport::OnboardingViewFixture;

QStringList announcedBy(const QSignalSpy& spy)
{
    QStringList said;
    for (const QList<QVariant>& call : spy)
        said.append(call.constFirst().toString());
    return said;
}

// Each page, as Continue brings it or as the window first becomes active, says where it stands among
// the six right after its heading.
TEST_F(OnboardingSpeechTest, EveryPageSaysWhereItStandsAfterItsHeading)
{
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow() && !said.isEmpty(); }));
    const QList<Page> pages = OnboardingViewModel::allPages();
    ASSERT_EQ(pages.size(), 6);
    for (int index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(index);
        if (index > 0) {
            said.clear();
            model->setPage(pages.at(index));
            settle();
        }
        const QStringList heard = announcedBy(said);
        ASSERT_FALSE(heard.isEmpty());
        const QString position = u"Page %1 of 6."_s.arg(index + 1);
        EXPECT_EQ(heard.join(u'\n').count(position), 1) << heard.join(u'\n').toStdString();
        // Right after the heading: the heading comes first, the position before any other text.
        const QString heading = OnboardingPageBlocks::spokenHeading(*page());
        ASSERT_FALSE(heading.isEmpty());
        EXPECT_TRUE(heard.constFirst().startsWith(heading)) << heard.constFirst().toStdString();
        const qsizetype at = heard.constFirst().indexOf(position);
        EXPECT_TRUE(at == heading.size() + 1 || at == heading.size() + 2) << heard.constFirst().toStdString();
    }
}

// The shortcut test passes while the keyboard is on the bar's button: its "It works!" is said once,
// as it appears, and not again when the page is shown anew.
TEST_F(OnboardingSpeechTest, AShortcutTestThatPassesIsSaidOnce)
{
    model->setPage(Page::positionAndShortcut);
    settle();
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    model->chatShortcutPressed();
    settle();
    ASSERT_TRUE(model->shortcutTestPassed());
    EXPECT_EQ(announcedBy(said), QStringList{u"It works!"_s});
    said.clear();
    model->chatShortcutPressed();
    settle();
    EXPECT_TRUE(announcedBy(said).isEmpty());
}

// A control says what it is about where its neighbours show it: the voice page's "Allow…" names what
// it allows, and the row for another computer has its line under the title as its description.
TEST_F(OnboardingSpeechTest, ControlsSayWhatTheirNeighboursShow)
{
    AudioPermissionService::Reading reading;
    state->permissions().setReader([&] { return reading; });
    state->permissions().refresh();
    model->setPage(Page::voicePermissions);
    settle();
    for (const QString& title : {u"Microphone"_s, u"Speech recognition"_s}) {
        QWidget* row = page()->findChild<QWidget*>(u"permissionRow:"_s + title);
        ASSERT_NE(row, nullptr) << title.toStdString();
        auto* allow = row->findChild<QPushButton*>();
        ASSERT_NE(allow, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(allow)->text(QAccessible::Name),
                  u"Allow "_s + title + u"\u2026"_s);
    }

    model->setPage(Page::aiProvider);
    settle();
    auto* modelPage = qobject_cast<OnboardingModelPage*>(page());
    ASSERT_NE(modelPage, nullptr);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(modelPage->otherComputerRow()->header());
    EXPECT_EQ(header->text(QAccessible::Name), u"Use a model on another computer"_s);
    EXPECT_EQ(header->text(QAccessible::Description), u"Ollama or LM Studio on a spare computer, still free"_s);
}

}  // namespace
