/*
 * Drives the bug report sheet through its child widgets, found by object name, and checks what it
 * shows, sends, saves and says to a screen reader. The fixture pairs one sheet with a service
 * whose mail opener records URLs, so a test can tell an attempted send from none. The remaining
 * tests build their own service: one posts to an endpoint, the others have neither address nor
 * endpoint, and there the sheet offers Save and Copy instead. The service holds the sending state
 * and the last error and outlives each sheet, while the typed text belongs to the sheet.
 */
#include "ui/privacy/BugReportSheet.h"

#include "../OrcaSpeech.h"
#include "../ScreenReaderListening.h"

#include "network/AppNetwork.h"
#include "support/EventLoop.h"

#include "support/TemporaryFolder.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using Category = BugReportService::Category;

namespace {

// A sheet over a service that hands reports to a recorded mail opener.
class BugReportSheetTest : public ::testing::Test {
protected:
    // Runs while the fixture's members are still being initialised, so it may store `this` in the
    // opener but must not read members that are declared after `service`. It is also the base for
    // a test that adds an endpoint.
    BugReportService::Options options()
    {
        BugReportService::Options options;
        options.supportAddress = u"help@example.org"_s;
        options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian 12"_s, u"en_GB"_s, u"/home/robin"_s};
        // The URL is recorded before the result is returned, so a refused open leaves an entry
        // too. `openSucceeds` is read at the time of the call, which lets a test change it after
        // the service has been built.
        options.openURL = [this](const QUrl& url) {
            opened.append(url);
            return openSucceeds;
        };
        return options;
    }

    // Looks through all descendants of the sheet. A missing name throws, which GoogleTest reports
    // as a failure of that test, because a function that returns a reference has no null to hand
    // back and cannot use the ASSERT macros.
    template <typename T>
    T& child(const QString& name) const
    {
        T* found = sheet->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    // `isVisibleTo` asks whether the widget would be seen if the sheet were, so the answer depends
    // on the sheet's own layout and not on whether the window is on screen.
    bool shows(const QString& name) const { return child<QWidget>(name).isVisibleTo(sheet.get()); }
    void type(const QString& text) { child<QPlainTextEdit>(u"description"_s).setPlainText(text); }

    // The order of these members matters: the opener writes to `opened` and reads `openSucceeds`,
    // so both come before `service`, and the sheet works on `service`, so it comes last and is
    // destroyed first.
    QList<QUrl> opened;
    bool openSucceeds = true;
    BugReportService service{nullptr, options()};
    std::unique_ptr<BugReportSheet> sheet = std::make_unique<BugReportSheet>(service);
};

}  // namespace

// Checks the starting state before anything is typed, then picks another category to show that the
// prompt in the description field follows the choice.
TEST_F(BugReportSheetTest, ANewSheetStartsOnBrokenWithItsPromptThePreviewClosedAndSendDisabled)
{
    sheet->show();
    EXPECT_EQ(sheet->category(), Category::broken);
    EXPECT_TRUE(child<QPushButton>(u"category-broken"_s).isChecked());
    EXPECT_EQ(child<QPlainTextEdit>(u"description"_s).placeholderText(),
              u"What did you do, and what went wrong? What did you expect instead?"_s);
    EXPECT_TRUE(child<QLineEdit>(u"contact"_s).text().isEmpty());
    EXPECT_FALSE(shows(u"details"_s));
    EXPECT_FALSE(shows(u"errorRow"_s));
    EXPECT_FALSE(child<QPushButton>(u"send"_s).isEnabled());

    child<QPushButton>(u"category-suggestion"_s).click();
    EXPECT_EQ(child<QPlainTextEdit>(u"description"_s).placeholderText(), u"What would you like Lumaret to do?"_s);
}

// A screen reader reads the four categories as one choice (radio buttons, one checked, a press
// chooses) and each field by a name: the description, the address by its caption, the preview.
TEST_F(BugReportSheetTest, AScreenReaderReadsTheCategoriesAsOneChoiceAndNamesEachField)
{
    sheet->show();
    // Works for any named widget. Qt caches and owns the interface it returns, so the test must
    // not delete it, and can keep it to read the widget's later state.
    const auto interface = [this](const QString& name) {
        return QAccessible::queryAccessibleInterface(&child<QWidget>(name));
    };
    const struct {
        const char* segment;
        bool checked;
    } segments[] = {{"category-broken", true}, {"category-confusing", false}, {"category-suggestion", false},
                    {"category-other", false}};
    for (const auto& c : segments) {
        SCOPED_TRACE(c.segment);
        QAccessibleInterface* segment = interface(QString::fromLatin1(c.segment));
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        // The name read aloud must be the text on the button, so a change to the title needs no
        // second change here.
        EXPECT_EQ(segment->text(QAccessible::Name), child<QPushButton>(QString::fromLatin1(c.segment)).text());
        EXPECT_TRUE(segment->state().checkable);
        EXPECT_EQ(segment->state().checked, c.checked);
    }
    QAccessibleInterface* suggestion = interface(u"category-suggestion"_s);
    ASSERT_NE(suggestion->actionInterface(), nullptr);
    // Goes through the accessibility action, as assistive software does, not through `click()`.
    // The checks after it show that the category changed and that the earlier segment gave up its
    // check, so exactly one choice moved.
    suggestion->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(sheet->category(), Category::suggestion);
    EXPECT_TRUE(suggestion->state().checked);
    EXPECT_FALSE(interface(u"category-broken"_s)->state().checked);

    EXPECT_EQ(interface(u"description"_s)->text(QAccessible::Name), u"Description"_s);
    // The contact field is compared with its visible caption, whose wording depends on whether the
    // build can send. The next check is needed because two empty strings would compare equal.
    EXPECT_EQ(interface(u"contact"_s)->text(QAccessible::Name), child<QLabel>(u"contactCaption"_s).text());
    EXPECT_FALSE(interface(u"contact"_s)->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(interface(u"preview"_s)->text(QAccessible::Name), u"Report preview"_s);
}

TEST_F(BugReportSheetTest, SendIsEnabledByFiveCharactersOnceSpacesAndTabsAreTrimmed)
{
    // The length is counted after trimming: "  abcd \t" has eight characters but trims to four, so
    // Send stays disabled, and five spaces trim to none. "abcde" just reaches the limit.
    const QList<std::pair<QString, bool>> cases{
        {u"abcd"_s, false}, {u"abcde"_s, true}, {u"  abcd \t"_s, false}, {u"     "_s, false},
        // Only spaces and tabs are trimmed here; the service refuses the line breaks later.
        {u"\n\n\n\n\n"_s, true},
    };
    for (const auto& [text, enabled] : cases) {
        type(text);
        EXPECT_EQ(child<QPushButton>(u"send"_s).isEnabled(), enabled) << text.toStdString();
    }
}

// Covers the preview from the empty form, where a placeholder stands for the description and there
// is no contact line, to a filled one, where each change of text, address or category shows up
// without reopening it.
TEST_F(BugReportSheetTest, ThePreviewShowsTheRedactedReportAsTypedAndFollowsEveryChange)
{
    sheet->show();
    EXPECT_EQ(child<QPushButton>(u"detailsToggle"_s).text(), u"What gets sent"_s) << "a build that sends";
    EXPECT_EQ(child<QLabel>(u"contactCaption"_s).text(), u"Email (optional, only if you'd like a reply)"_s);
    child<QPushButton>(u"detailsToggle"_s).click();
    ASSERT_TRUE(shows(u"details"_s));
    const auto preview = [this] { return child<QPlainTextEdit>(u"preview"_s).toPlainText(); };
    EXPECT_TRUE(preview().startsWith(u"[Something's broken]\n\n(your description)\n\nDetails:\n"_s));
    EXPECT_FALSE(preview().contains(u"contact:"_s));

    // The description holds the home folder given in the options, next to asterisks and brackets.
    // Only the path may change: /home/robin/.config becomes ~/.config and the other characters
    // stay as typed.
    type(u"Crash in **/home/robin/.config** [x]"_s);
    // The address is not checked for form: whatever is typed here appears on the contact line.
    child<QLineEdit>(u"contact"_s).setText(u"not an address"_s);
    child<QPushButton>(u"category-confusing"_s).click();
    EXPECT_EQ(preview(), u"[Something's confusing]\n\nCrash in **~/.config** [x]\n\nDetails:\nappVersion: 1.4.0\nbuild: "
                         u"87\nos: Debian 12\nlocale: en_GB\ncontact: not an address"_s);
    // The preview is the text that leaves.
    EXPECT_EQ(preview(), service.reportText(Category::confusing, u"Crash in **/home/robin/.config** [x]"_s,
                                            u"not an address"_s));

    child<QPushButton>(u"detailsToggle"_s).click();
    EXPECT_FALSE(shows(u"details"_s));
}

// Fills in all that a send would need and opens the preview before cancelling, so that neither
// typing nor looking at the report can be what sends it.
TEST_F(BugReportSheetTest, NothingIsSentUnlessSendIsPressed)
{
    sheet->show();
    type(u"The window went blank"_s);
    child<QLineEdit>(u"contact"_s).setText(u"me@example.org"_s);
    child<QPushButton>(u"detailsToggle"_s).click();
    child<QPushButton>(u"cancel"_s).click();
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(service.didSend());

    // Escape closes it the same way.
    BugReportSheet second(service);
    // This sheet uses the same service and so the same `opened` list, which must still be empty
    // after both ways of closing.
    second.show();
    second.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"Another problem"_s);
    QTest::keyClick(&second, Qt::Key_Escape);
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(opened.isEmpty());
}

// Once the opener reports success the confirmation takes the place of the form, but the sheet
// stays open until Done is pressed, so the user has time to read that the mail still has to be
// sent from the mail app.
TEST_F(BugReportSheetTest, ASuccessfulSendShowsTheDoneViewUntilDone)
{
    sheet->show();
    type(u"The window went blank"_s);
    child<QPushButton>(u"send"_s).click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(sheet->isSent());
    EXPECT_TRUE(shows(u"doneView"_s));
    EXPECT_FALSE(shows(u"form"_s));
    EXPECT_EQ(child<QLabel>(u"confirmation"_s).text(),
              u"Your mail app opened with the report; press send there and it's on its way."_s);
    EXPECT_TRUE(sheet->isVisible());
    child<QPushButton>(u"done"_s).click();
    EXPECT_FALSE(sheet->isVisible());
}

// Goes through two failures in one sheet, one from the service's own check of the text and one
// from the mail opener, then opens a second sheet to see what carries over.
TEST_F(BugReportSheetTest, AFailedSendKeepsTheEntriesAndShowsTheErrorAlsoInTheNextSheet)
{
    openSucceeds = false;
    sheet->show();
    // Five line breaks pass the button's rule, since it trims only spaces and tabs, so the click
    // reaches the service, which refuses the text before the opener is called.
    type(u"\n\n\n\n\n"_s);
    child<QPushButton>(u"send"_s).click();
    EXPECT_TRUE(shows(u"errorRow"_s));
    EXPECT_EQ(child<QLabel>(u"error"_s).text(), u"Please describe the problem first."_s);
    EXPECT_TRUE(opened.isEmpty());

    type(u"The window went blank"_s);
    child<QPushButton>(u"send"_s).click();
    // This time the opener was called and returned false. The message names the support address
    // from the options, so the user can still write by hand.
    EXPECT_EQ(child<QLabel>(u"error"_s).text(), u"Couldn't open your mail app. Email help@example.org directly."_s);
    EXPECT_FALSE(sheet->isSent());
    EXPECT_TRUE(shows(u"form"_s));
    EXPECT_EQ(child<QPlainTextEdit>(u"description"_s).toPlainText(), u"The window went blank"_s);

    // The fixture's pointer is null from here on, so `child`, `shows` and `type` can no longer be
    // used and the new sheet is searched directly.
    sheet.reset();
    BugReportSheet again(service);
    again.show();
    // The error row is back because the service kept the error, while the description is empty
    // because the text went with the first sheet.
    EXPECT_TRUE(again.findChild<QWidget*>(u"errorRow"_s)->isVisibleTo(&again));
    EXPECT_TRUE(again.findChild<QPlainTextEdit*>(u"description"_s)->toPlainText().isEmpty());
}

// While the report goes out, Send keeps the keyboard (named, its text given way to the spinner) and
// is busy: presses start no second send.
TEST_F(BugReportSheetTest, WhileSendingSendIsBusyAndAClosedSheetLetsTheSendFinish)
{
    BugReportService::Options posting = options();
    // With an endpoint set, the service posts the report instead of opening a mail app. The
    // loopback address keeps the request on this machine, and the test counts on it failing.
    posting.endpoint = QUrl(u"https://127.0.0.1:9/v1/report"_s);
    BugReportService poster(AppNetwork::session(EgressFeature::feedback), posting);
    // Held by pointer so that the sheet can be destroyed in the middle of the send while `poster`,
    // declared before it, lives on.
    auto postingSheet = std::make_unique<BugReportSheet>(poster);
    postingSheet->show();
    postingSheet->findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"The window went blank"_s);
    postingSheet->findChild<QPushButton*>(u"send"_s)->click();
    ASSERT_TRUE(poster.isSending());
    auto* send = postingSheet->findChild<QPushButton*>(u"send"_s);
    // Send must stay enabled here, because Qt takes the keyboard focus away from a widget that is
    // disabled. Being busy is therefore a separate state, read through `BusyButton`.
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(BusyButton::isBusy(*send));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(send)->text(QAccessible::Name), u"Send"_s);
    EXPECT_TRUE(postingSheet->findChild<QWidget*>(u"sendingIndicator"_s)->isVisibleTo(postingSheet.get()));
    EXPECT_TRUE(postingSheet->findChild<QPushButton*>(u"cancel"_s)->isEnabled());

    // The sheet goes away with the request still in flight. The service has to finish without it,
    // so the outcome is read from `poster`, once the event loop has run long enough for sending to
    // end.
    postingSheet.reset();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !poster.isSending(); }));
    EXPECT_EQ(poster.lastError(), u"Couldn't send right now. Please try again, or email us."_s);
}

TEST(BugReportSheetNotConfiguredTest, ABuildWithNowhereToSendSaysSoAndSendsNothing)
{
    // Declared before the service, whose opener holds a reference to it.
    QList<QUrl> opened;
    BugReportService::Options options;
    options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian 12"_s, u"en_GB"_s, u"/home/robin"_s};
    // An opener is supplied although there is no address, so the empty list at the end shows that
    // the sheet did not try it, even after a report was saved.
    options.openURL = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    BugReportService service(nullptr, options);
    BugReportSheet sheet(service);
    sheet.show();
    // It says what this build does instead of sending, as a note rather than an error, and offers
    // that in place of Send.
    EXPECT_FALSE(sheet.findChild<QWidget*>(u"errorRow"_s)->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.findChild<QWidget*>(u"noSendingRow"_s)->isVisibleTo(&sheet));
    // Nothing is sent, so the expander names what the report holds.
    EXPECT_EQ(sheet.findChild<QPushButton*>(u"detailsToggle"_s)->text(), u"What the report holds"_s);
    // Nobody replies to a report that is never sent: the address only goes into it.
    EXPECT_EQ(sheet.findChild<QLabel*>(u"contactCaption"_s)->text(), u"Email (optional, written into the report)"_s);
    const QString note = sheet.findChild<QLabel*>(u"noSending"_s)->text();
    EXPECT_EQ(note, u"This build sends no reports: it has no address to send them to. Save the report as a file or "
                    u"copy it, and attach it to an email of your own."_s);
    EXPECT_FALSE(note.contains(u"email the makers"_s));
    EXPECT_FALSE(sheet.findChild<QPushButton*>(u"send"_s)->isVisibleTo(&sheet));
    auto* save = sheet.findChild<QPushButton*>(u"saveReport"_s);
    auto* copy = sheet.findChild<QPushButton*>(u"copyReport"_s);
    ASSERT_TRUE(save && copy);
    EXPECT_TRUE(save->isVisibleTo(&sheet));
    EXPECT_TRUE(copy->isVisibleTo(&sheet));
    // The same rule as Send: a few characters first.
    EXPECT_FALSE(save->isEnabled());
    sheet.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"The window went blank"_s);
    EXPECT_TRUE(save->isEnabled());
    // With Send hidden, Save takes over as the default button, the one Enter presses in a dialog.
    EXPECT_TRUE(save->isDefault());

    TestSupport::TemporaryFolder folder;
    ExportFile::Request asked;
    // Stands in for the save dialog, which would otherwise block the test. It keeps a copy of the
    // request for the checks below and answers with a path in the temporary folder.
    sheet.setLocationChooser([&](const ExportFile::Request& request) {
        asked = request;
        return folder.filePath(u"report.txt"_s);
    });
    save->click();
    EXPECT_EQ(asked.title, u"Save Report"_s);
    EXPECT_EQ(asked.acceptLabel, u"Save"_s);
    EXPECT_TRUE(asked.defaultFileName.startsWith(u"lumaret-report-"_s));
    EXPECT_TRUE(asked.defaultFileName.endsWith(u".txt"_s));
    // The file holds the same text as the preview plus one closing line break, and the empty
    // contact leaves out the contact line.
    EXPECT_EQ(QString::fromUtf8(folder.read(u"report.txt"_s)),
              service.reportText(Category::broken, u"The window went blank"_s, QString()) + u'\n');
    // Saving counts as finishing the report: the sheet reports itself as sent and shows the
    // confirmation, though nothing has gone out.
    EXPECT_TRUE(sheet.isSent());
    EXPECT_EQ(sheet.findChild<QLabel*>(u"confirmation"_s)->text(),
              u"Saved to "_s + QDir::toNativeSeparators(folder.filePath(u"report.txt"_s))
                  + u". Attach it to an email to send it."_s);
    EXPECT_TRUE(opened.isEmpty());
}

// "What the report holds" reads as the Settings disclosures do: a push button that is expandable,
// "Collapsed" or "Expanded" as its value, and each press (Space, the press action) says the new
// state, as text put in its place, which the screen reader speaks.
TEST(BugReportSheetNotConfiguredTest, WhatTheReportHoldsReadsAsADisclosureAndSaysItsState)
{
    BugReportService::Options options;
    options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian 12"_s, u"en_GB"_s, u"/home/robin"_s};
    BugReportService service(nullptr, options);
    BugReportSheet sheet(service);
    sheet.show();
    // A widget gets the keyboard focus only in the active window, and the loop below sets the
    // focus on the toggle.
    QApplication::setActiveWindow(&sheet);
    auto* toggle = sheet.findChild<QPushButton*>(u"detailsToggle"_s);
    ASSERT_NE(toggle, nullptr);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), u"What the report holds"_s);
    EXPECT_TRUE(header->state().expandable);
    EXPECT_TRUE(header->state().collapsed);
    // The state is told as expanded or collapsed, so it must not also be reported as a checkable
    // button.
    EXPECT_FALSE(header->state().checkable);
    EXPECT_EQ(header->text(QAccessible::Value), u"Collapsed"_s);

    const TestSupport::ScreenReaderListening listening;
    // Static because the update handler is a plain function pointer, so its lambda can capture
    // nothing. A static list outlives the test, hence the clearing before use.
    static QStringList told;
    told.clear();
    // Takes the place of the current handler and keeps only text inserted on the toggle itself, so
    // events from other widgets do not disturb the exact comparison below.
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextInserted && event->object()
            && event->object()->objectName() == u"detailsToggle"_s)
            told.append(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
    });
    // A failed ASSERT returns from the test at once, so a guard puts the earlier handler back on
    // every way out.
    const auto restore = qScopeGuard([previous] { QAccessible::installUpdateHandler(previous); });
    const std::pair<const char*, std::function<void()>> presses[] = {
        {"Space", [&] { QTest::keyClick(toggle, Qt::Key_Space); }},
        {"the press action", [&] { header->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }},
    };
    // Flips with each press: Space takes it from closed to open and the press action from open to
    // closed, so both states are announced once.
    bool open = false;
    for (const auto& [name, press] : presses) {
        SCOPED_TRACE(name);
        toggle->setFocus(Qt::TabFocusReason);
        // Cleared again after the focus change, so that only what the press itself causes is
        // compared.
        told.clear();
        press();
        open = !open;
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return header->state().expanded == open; }));
        EXPECT_EQ(sheet.showsDetails(), open);
        EXPECT_EQ(sheet.findChild<QWidget*>(u"details"_s)->isVisibleTo(&sheet), open);
        EXPECT_EQ(header->text(QAccessible::Value), open ? u"Expanded"_s : u"Collapsed"_s);
        EXPECT_EQ(told, QStringList{open ? u"Expanded"_s : u"Collapsed"_s});
    }
}

TEST(BugReportSheetNotConfiguredTest, CopyPutsTheReportOnTheClipboardAndAFailedSaveSaysWhy)
{
    BugReportService::Options options;
    options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian 12"_s, u"en_GB"_s, u"/home/robin"_s};
    BugReportService service(nullptr, options);
    BugReportSheet sheet(service);
    sheet.show();
    sheet.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"The window went blank"_s);

    // What a screen reader on this desktop says of the announcements made in the sheet: each alone,
    // not with the sheet's name and every loose label of it (its introduction) before it.
    TestSupport::BridgeEvents bridge;
    // Reads all bridge events since the start on each call, so the result grows: one announcement
    // after the failed save, two after the copy. Other utterances are left out.
    const auto spoken = [&bridge] {
        QStringList announcements;
        const TestSupport::OrcaSpeech orca(bridge.all());
        for (const TestSupport::OrcaSpeech::Utterance& said : orca.utterances()) {
            if (said.announcement)
                announcements.append(said.text);
        }
        return announcements;
    };

    TestSupport::TemporaryFolder folder;
    // A regular file used as if it were a folder: no file can be created below it, so the save
    // fails on any machine without touching permissions.
    const QString blocker = folder.write(u"file"_s, "x");
    sheet.setLocationChooser([&](const ExportFile::Request&) { return blocker + u"/report.txt"_s; });
    // Set up before the first click, so it gathers the announcements of both the failed save and
    // the copy.
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    sheet.findChild<QPushButton*>(u"saveReport"_s)->click();
    EXPECT_FALSE(sheet.isSent());
    EXPECT_TRUE(sheet.findChild<QWidget*>(u"errorRow"_s)->isVisibleTo(&sheet));
    const QString failure = sheet.findChild<QLabel*>(u"error"_s)->text();
    EXPECT_TRUE(failure.startsWith(u"The report could not be saved: "_s));
    // The failure is heard alone, not after the sheet's name and its introduction again.
    EXPECT_EQ(spoken(), QStringList{u"notification "_s + failure});

    // Copy Report from the keyboard: the keyboard goes to Done, and what the sheet now shows is heard.
    QApplication::setActiveWindow(&sheet);
    auto* copy = sheet.findChild<QPushButton*>(u"copyReport"_s);
    // The button needs the focus first, since the point is where the keyboard goes once the copy
    // has replaced the form.
    copy->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(copy->hasFocus());
    QTest::keyClick(copy, Qt::Key_Space);
    // The clipboard gets the report exactly as the service words it, without the closing line
    // break that a saved file has.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              service.reportText(Category::broken, u"The window went blank"_s, QString()));
    EXPECT_TRUE(sheet.isSent());
    const QString shown = u"The report is on the clipboard. Paste it into an email to send it."_s;
    EXPECT_EQ(sheet.findChild<QLabel*>(u"confirmation"_s)->text(), shown);
    EXPECT_TRUE(sheet.findChild<QPushButton*>(u"done"_s)->hasFocus());
    QStringList heard;
    for (const QList<QVariant>& args : said)
        heard.append(args.at(0).toString());
    // Each message is announced once and in order: the failure from the save, then the
    // confirmation from the copy.
    EXPECT_EQ(heard, (QStringList{failure, shown}));
    // What the sheet now shows is heard once, as the announcement, and not also with the dialog.
    EXPECT_EQ(spoken(), (QStringList{u"notification "_s + failure, u"notification "_s + shown}));
}

// Each category's title shows whole in its segment.
TEST(BugReportSheetNotConfiguredTest, EverySegmentShowsItsWholeTitle)
{
    BugReportService service(nullptr, BugReportService::Options{});
    BugReportSheet sheet(service);
    sheet.show();
    // Lets pending layout work finish, so that the widths measured below are the final ones.
    QCoreApplication::processEvents();
    for (const Category category : BugReportService::allCategories) {
        // The object name is built from the category's raw value, such as "category-broken", so a
        // category added to `allCategories` is covered without changing the test.
        auto* segment = sheet.findChild<QPushButton*>(u"category-"_s + BugReportService::toRaw(category));
        ASSERT_NE(segment, nullptr);
        const int needed = QFontMetrics(segment->font()).horizontalAdvance(segment->text());
        // Ten pixels of the width are set aside, so a title 80 pixels wide needs a segment of at
        // least 90.
        EXPECT_GE(segment->width() - 10, needed) << segment->text().toStdString();
    }
}

// The desktop's save dialog names the action on its button: "Save" for the report.
TEST(BugReportSheetNotConfiguredTest, TheSaveDialogsButtonSaysSave)
{
    // No location chooser is set in this test, so pressing Save opens the real file dialog.
    BugReportService::Options options;
    options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian 12"_s, u"en_GB"_s, u"/home/robin"_s};
    BugReportService service(nullptr, options);
    BugReportSheet sheet(service);
    sheet.show();
    sheet.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"The window went blank"_s);
    QString button;
    // The dialog runs its own loop: it is read and closed from there.
    QTimer::singleShot(0, &sheet, [&button] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                button = dialog->labelText(QFileDialog::Accept);
                // Ends the dialog's loop so that the click below can return. It also acts as the
                // user cancelling, which must leave the report unsent.
                dialog->reject();
            }
        }
    });
    sheet.findChild<QPushButton*>(u"saveReport"_s)->click();
    // Stays empty if no visible file dialog was found, so the check also proves that the dialog
    // was there.
    EXPECT_EQ(button, u"Save"_s);
    EXPECT_FALSE(sheet.isSent());
}
