// When an announcement reaches the screen reader: after the focus and window changes that its own
// action causes (the keyboard moving on, the desktop activating a window again, a question closing),
// so that none of them cuts it off; in the window the user is in when its own window closed first;
// and, in a dialog the user came back to, without that dialog's name a second time.
#include "../OrcaSpeech.h"

#include "support/Clock.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::BridgeEvents;
using TestSupport::OrcaSpeech;

namespace {

// A main window with two buttons and a question over it with a field, as a settling application
// has them: announcements settle with the test's clock.
class AnnouncementMomentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main.setWindowTitle(u"Lumaret"_s);
        auto* layout = new QVBoxLayout(&main);
        first = new QPushButton(u"Test"_s);
        second = new QPushButton(u"Continue"_s);
        layout->addWidget(first);
        layout->addWidget(second);
        main.show();
        activate(&main);
        first->setFocus(Qt::TabFocusReason);

        question = new QDialog(&main);
        question->setWindowTitle(u"Lumaret"_s);
        auto* questionLayout = new QVBoxLayout(question);
        field = new QLineEdit;
        field->setAccessibleName(u"Password"_s);
        questionLayout->addWidget(field);
        QCoreApplication::processEvents();
        ScreenReaderAnnouncer::settleWith(&clock);
    }
    void TearDown() override { ScreenReaderAnnouncer::settleWith(nullptr); }

    // The desktop makes `window` the active one (none for nullptr), as it does after a key grab,
    // a closed window or a click.
    static void activate(QWidget* window)
    {
        QApplication::setActiveWindow(window);
        QCoreApplication::processEvents();
    }
    // Time passes, the event loop turning every 10 ms.
    void pass(std::chrono::milliseconds duration)
    {
        for (auto done = 0ms; done < duration; done += 10ms) {
            clock.advance(10ms);
            QCoreApplication::processEvents();
        }
    }

    ManualClock clock;
    QWidget main;
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    QDialog* question = nullptr;
    QLineEdit* field = nullptr;
};

// What an action says is heard after the focus and window changes the same action causes, whether
// they come at once (the keyboard moved by the action) or from the desktop a moment later (the
// window activated again after a key grab, the window under a closed question activated); nothing
// of them cuts it off, and it is heard within a second and a half of the key.
TEST_F(AnnouncementMomentTest, WhatAnActionSaysIsHeardAfterTheChangesItCauses)
{
    struct Case {
        const char* what;
        std::function<void()> action;
        // When the desktop answers the action, and how.
        std::chrono::milliseconds desktopAfter;
        std::function<void()> desktop;
        QStringList heard;
        // The longest wait from the key to an announcement's showing.
        std::chrono::milliseconds within = 1500ms;
    };
    const Case cases[] = {
        {"the keyboard moves on in the same action",
         [&] {
             ScreenReaderAnnouncer::announce(first, u"Saved."_s);
             second->setFocus(Qt::TabFocusReason);
         },
         0ms, [] {}, {u"notification Saved."_s}},
        {"the desktop activates the window again after the key's grab",
         [&] {
             activate(nullptr);
             ScreenReaderAnnouncer::announce(first, u"It works!"_s);
         },
         150ms, [&] { activate(&main); }, {u"notification It works!"_s}},
        {"a question closes and the desktop activates the window under it",
         [&] {
             question->show();
             activate(question);
             field->setFocus(Qt::OtherFocusReason);
             QCoreApplication::processEvents();
             ScreenReaderAnnouncer::announce(field, u"Checking your password\u2026"_s);
             pass(3s);  // the check
             question->hide();
             activate(nullptr);
             ScreenReaderAnnouncer::announce(first, u"Lumaret is unlocked."_s);
         },
         400ms,
         [&] {
             activate(&main);
             first->setFocus(Qt::OtherFocusReason);
         },
         {u"notification Checking your password\u2026"_s, u"notification Lumaret is unlocked."_s},
         3s + 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        activate(&main);
        first->setFocus(Qt::TabFocusReason);
        pass(2s);
        BridgeEvents bridge(&clock);
        const Clock::Instant key = clock.monotonicNow();
        c.action();
        pass(c.desktopAfter);
        c.desktop();
        pass(3s);
        const OrcaSpeech orca(bridge.all());
        EXPECT_EQ(orca.heardAnnouncements(), c.heard) << "cut off: " << orca.cutAnnouncements().join(u" | ").toStdString();
        for (const OrcaSpeech::Utterance& said : orca.utterances()) {
            if (said.announcement) {
                EXPECT_LE(said.queued - key, c.within) << said.text.toStdString();
            }
        }
    }
}

// Words whose window closed before they could be shown are shown in the window the user is in
// then; with no window of ours shown, they are only emitted.
TEST_F(AnnouncementMomentTest, WordsOfAClosedWindowAreShownInTheWindowTheUserIsIn)
{
    question->show();
    activate(question);
    BridgeEvents bridge(&clock);
    ScreenReaderAnnouncer::announce(field, u"Checking your password\u2026"_s);
    question->hide();
    activate(&main);
    pass(2s);
    const std::vector<BridgeEvents::Event> shown = [&] {
        std::vector<BridgeEvents::Event> notes;
        for (const BridgeEvents::Event& event : bridge.all()) {
            if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification)
                notes.push_back(event);
        }
        return notes;
    }();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().name, u"Checking your password\u2026"_s);
    auto* note = qobject_cast<QWidget*>(shown.front().object);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->window(), &main);

    main.hide();
    bridge.clear();
    ScreenReaderAnnouncer::announce(first, u"Nobody hears this."_s);
    pass(2s);
    EXPECT_TRUE(OrcaSpeech(bridge.all()).utterances().empty());
    main.show();
}

// Back in a dialog from a chooser over it, the desktop says the dialog and the control that has the
// keyboard; what the chooser's answer did is said after them, without the dialog's name again.
TEST_F(AnnouncementMomentTest, AnOutcomeInADialogTheUserCameBackToIsSaidWithoutItsNameAgain)
{
    QDialog ledger(&main);
    ledger.setWindowTitle(u"Network Ledger"_s);
    auto* layout = new QVBoxLayout(&ledger);
    auto* exportButton = new QPushButton(u"Export\u2026"_s);
    layout->addWidget(exportButton);
    ledger.show();
    activate(&ledger);
    exportButton->setFocus(Qt::TabFocusReason);
    QDialog chooser(&ledger);
    chooser.setWindowTitle(u"Export the Network Ledger"_s);
    chooser.show();
    activate(&chooser);
    pass(1s);

    BridgeEvents bridge(&clock);
    const Clock::Instant key = clock.monotonicNow();
    chooser.hide();  // Return in the chooser: the file is written, then its words are said
    ScreenReaderAnnouncer::announce(exportButton, u"Saved to /tmp/ledger.csv"_s);
    pass(60ms);
    activate(&ledger);
    pass(3s);

    const OrcaSpeech orca(bridge.all());
    EXPECT_EQ(orca.heardAnnouncements(), QStringList{u"notification Saved to /tmp/ledger.csv"_s});
    int dialogNamed = 0;
    for (const OrcaSpeech::Utterance& said : orca.utterances()) {
        dialogNamed += said.text.contains(u"Network Ledger") ? 1 : 0;
        if (said.announcement) {
            EXPECT_LE(said.queued - key, 1000ms);
        }
    }
    EXPECT_EQ(dialogNamed, 1) << "the dialog is named once, as it is activated";
}

}  // namespace
