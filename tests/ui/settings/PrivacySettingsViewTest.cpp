/*
 * Drives the Privacy pane through its own widgets, found by object name, and checks what the user
 * would see against what the application state then holds. open() stacks three layers, the
 * application state, a view model over it and the pane over that, and each is taken down before
 * the one beneath it. Tests click a button, answer the confirmation box with press(), and then
 * read back settings, notes, chats and documents from the state. Work that ends later, such as an
 * unlock or an identifier replacement, is waited for by running the event loop. The last test
 * builds the three layers itself, because its state has to start with a damaged key.
 */
#include "appstate/AppStateFixture.h"
#include "appstate/UnremovableFile.h"

#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "store/ConversationRepository.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/LocalDataEraser.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/EventLoop.h"
#include "support/FileSizeLimit.h"
#include "system/CrashReportService.h"
#include "system/UpdateService.h"
#include "providers/AIRequestRouter.h"
#include "ui/privacy/CrashReportReviewView.h"
#include "ui/privacy/PrivacyPolicyView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QFile>
#include <QtGui/QFontMetrics>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <atomic>
#include <latch>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::processEventsUntil;

namespace {

// The Privacy pane over a test-host state whose files live in a temporary data folder.
class PrivacySettingsViewTest : public AppStateFixture {
protected:
    void SetUp() override { AppStateFixture::SetUp(); }
    void TearDown() override
    {
        // The pane refers to the view model and the view model to the state that the base class
        // tears down, so they go in this order. A pane that outlived either would hold a dangling
        // reference.
        pane.reset();
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // `searchOrigin`: the build's search service (nothing: the build setting, empty in tests);
    // `privateCloud`: whether the build has a private cloud configured.
    void open(bool canAuthenticate = true, std::optional<QUrl> searchOrigin = std::nullopt, bool privateCloud = true)
    {
        // Some tests call open() once per case, so a pane and view model from the case before may
        // still stand over the state that build() is about to replace.
        pane.reset();
        viewModel.reset();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        // The test keeps a share of the authenticator that the app lock gets, so it can change the
        // outcome of the next unlock and count the requests after the state is built.
        authenticator = std::make_shared<FakeUserAuthenticator>(canAuthenticate);
        deps.appLock.authenticator = authenticator;
        deps.builtInSearchOrigin = std::move(searchOrigin);
        // Only the on-disk case overrides the fixture's choice; otherwise `inMemory` stays as
        // dependencies() set it. The flag has to be set before open(), since it is read here once.
        if (storeOnDisk)
            deps.inMemory = false;
        build(std::move(deps));
        // Set before the view model and the pane exist, so that texts chosen while the pane is
        // constructed already follow this build's configuration.
        state->router().setPrivateCloudPinsConfigured(privateCloud);
        viewModel = std::make_unique<SettingsViewModel>(*state);
        pane = std::make_unique<PrivacySettingsView>(*viewModel);
        pane->resize(640, 900);
        pane->show();
    }

    // Finds a widget anywhere below the pane by object name and type; a widget of that name but
    // another type counts as missing. It throws because the ASSERT macros need a function
    // returning void, and a thrown exception still ends the test as a failure with the name in it.
    template <typename T>
    T& child(const QString& name) const
    {
        T* found = pane->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    // Asks whether the widget would be visible if the pane were, so the answer depends on the
    // widget and the parents between it and the pane, not on the pane's own window. A name that
    // does not exist throws instead of reading as hidden.
    bool shows(const QString& name) const { return child<QWidget>(name).isVisibleTo(pane.get()); }
    // A disabled button ignores click(), so a click on one brings up no dialog and a dialog() or
    // press() after it throws.
    void click(const QString& name) { child<QPushButton>(name).click(); }
    QMessageBox& dialog() const
    {
        if (!pane->presentedDialog())
            throw std::logic_error("no dialog is up");
        return *pane->presentedDialog();
    }
    // `button` is the object name ("confirm", "cancel", "ok"), not the label, which differs from
    // box to box. Events are processed once after the click so that work the answer queued can
    // run; anything that takes longer has to be waited for by the caller.
    void press(const QString& button)
    {
        QMessageBox& box = dialog();
        box.findChild<QPushButton*>(button)->click();
        QCoreApplication::processEvents();
    }
    // Replaces the whole list instead of adding to it: after addNotes(2), addNotes(12) leaves 12
    // notes, not 14.
    void addNotes(int count)
    {
        QList<MemoryStore::Fact> facts;
        for (int i = 0; i < count; ++i)
            facts.append({QUuid::createUuid(), u"note %1"_s.arg(i), QDateTime::currentDateTimeUtc()});
        state->memory().setFacts(facts);
    }

    // Two chats, two document records and two notes, sealed.
    void addSealedData()
    {
        ConversationRepository& repository = *state->repository();
        ModelContext& context = repository.context();
        const TextSealer& sealer = context.sealer();
        for (const QString& title : {u"Garden"_s, u"Trip"_s}) {
            auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, clock.now());
            // One message per chat, with the title as its text, so the two chats make messages()
            // return 2.
            conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title,
                                                     clock.now(), MessageStatus::delivered, std::nullopt,
                                                     std::nullopt, conversation));
            context.insert(conversation);
        }
        // The type is what follows the last dot of the name: "md" for notes.md and "pdf" for
        // report.pdf.
        for (const QString& name : {u"notes.md"_s, u"report.pdf"_s})
            context.insert(new ImportedDocument(sealer, QUuid::createUuid(), name, name.section(u'.', -1), 100, 90,
                                                false, clock.now()));
        // Saved here so that a later deletion works on stored chats and documents, not on inserts
        // still pending in the context.
        repository.save();
        // Unlike addNotes(), record() adds to what is there, so the total is two only when the
        // notes were empty before.
        state->memory().record(u"Likes green tea"_s);
        state->memory().record(u"Lives in Bergen"_s);
    }
    // Counts messages across all chats, so it is 0 when no chat is left and also when the chats
    // left are empty.
    qsizetype messages() const
    {
        qsizetype count = 0;
        for (const Conversation* conversation : state->repository()->context().conversations())
            count += conversation->messages().size();
        return count;
    }
    qsizetype documents() const { return state->repository()->context().documents().size(); }
    // Whether a shown box leaves the title bar room for its whole title beside the window manager's
    // buttons: the window manager cuts a longer one ("Delete all c…on history?").
    static bool titleFits(QMessageBox& box)
    {
        // A box has its final width only once it is laid out and shown, so measuring waits for
        // that; a box that never shows counts as not fitting.
        if (!processEventsUntil([&] { return box.isVisible(); }))
            return false;
        // The title is measured in bold, the wider case, with 100 pixels added for the buttons: a
        // title 300 pixels wide needs a box of at least 400.
        QFont bold = box.font();
        bold.setBold(true);
        return box.width() >= QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + 100;
    }
    // Waits for the pane's next dialog (the confirmation is gone by then).
    QMessageBox& nextDialog()
    {
        // For boxes that come up after press() has returned, such as the answer to an unlock. It
        // throws if none appears before the wait runs out, so the caller can use the reference
        // without a check.
        if (!processEventsUntil([this] { return pane->presentedDialog() != nullptr; }))
            throw std::logic_error("no dialog came up");
        return dialog();
    }

    // The conversation store in the data folder instead of in memory, for what open() builds.
    bool storeOnDisk = false;
    std::shared_ptr<FakeUserAuthenticator> authenticator;
    // Declared before the pane, so that the pane, destroyed first, never outlives the view model
    // it refers to.
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<PrivacySettingsView> pane;
};

}  // namespace

// Goes through the five buttons in turn, compares every text of the confirmation, cancels it, and
// only at the end checks that nothing changed, so a deletion by any one of them would show.
TEST_F(PrivacySettingsViewTest, EachDestructiveButtonAsksFirstWithItsOwnTextsAndCancelChangesNothing)
{
    open();
    addNotes(2);
    struct Case {
        QString button;
        QString dialog;
        QString title;
        QString message;
        QString confirm;
    };
    const QList<Case> cases{
        {u"clearNotes"_s, u"confirmClearMemory"_s, u"Clear the memory notes?"_s,
         u"Every note Lumaret kept about you is removed from this computer. This cannot be undone."_s, u"Clear Notes"_s},
        {u"replaceIdentifiers"_s, u"confirmResetIdentifiers"_s, u"Replace this install's identifiers?"_s,
         u"Lumaret will look like a new install to every service."_s, u"Replace"_s},
        {u"deleteHistory"_s, u"confirmDeleteHistory"_s, u"Delete all conversation history?"_s,
         u"This removes every saved conversation from this computer. This cannot be undone."_s, u"Delete History"_s},
        {u"deleteDocuments"_s, u"confirmDeleteDocuments"_s, u"Delete imported document records?"_s,
         u"This removes metadata about files you've imported. The files themselves are not touched."_s,
         u"Delete Records"_s},
        {u"deleteEverything"_s, u"confirmDeleteEverything"_s, u"Delete ALL local application data?"_s,
         PrivacySettingsView::deleteEverythingMessage(), u"Delete Everything"_s},
    };
    bool rotated = false;
    viewModel->setIdentifierRotation([&rotated](std::stop_token) {
        rotated = true;
        return std::optional<QString>();
    });
    // A value other than the default of 30, so that Delete Everything, which puts settings back to
    // their defaults, could not run unseen.
    state->settings().setMaxContextMessages(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        click(c.button);
        // An ASSERT, since every check below reads the box and dialog() would throw without one.
        ASSERT_TRUE(pane->presentedDialog());
        EXPECT_EQ(dialog().objectName(), c.dialog);
        EXPECT_EQ(dialog().text(), c.title);
        EXPECT_EQ(dialog().informativeText(), c.message);
        EXPECT_EQ(dialog().findChild<QPushButton*>(u"confirm"_s)->text(), c.confirm);
        EXPECT_TRUE(titleFits(dialog()));
        press(u"cancel"_s);
        // The box has to be gone before the next round; otherwise that round's check for a dialog
        // could be met by this one.
        EXPECT_FALSE(pane->presentedDialog());
    }
    EXPECT_EQ(state->memory().facts().size(), 2);
    EXPECT_EQ(state->settings().maxContextMessages(), 40);
    EXPECT_FALSE(viewModel->isResettingIdentifiers());
    EXPECT_FALSE(rotated);
}

// While locked the pane says that its deletions ask for the login password, and the notes row says
// Locked instead of a count it cannot know. Each deletion, once confirmed, asks for the unlock: a
// refused unlock deletes nothing and says so; a successful one unlocks and deletes.
TEST_F(PrivacySettingsViewTest, WhileLockedEachDeletionAsksForTheUnlockAfterItsConfirmation)
{
    open();
    struct Case {
        QString button;
        std::function<bool()> deleted;
    };
    // Each condition names what has to go and, for the single deletions, something that has to
    // stay: deleting the history must leave both document records, and clearing the notes must
    // leave both messages.
    const QList<Case> cases{
        {u"deleteHistory"_s, [&] { return messages() == 0 && documents() == 2; }},
        {u"deleteDocuments"_s, [&] { return documents() == 0 && messages() == 2; }},
        {u"clearNotes"_s, [&] { return state->memory().facts().isEmpty() && messages() == 2; }},
        // Last: it also turns the lock setting off.
        {u"deleteEverything"_s, [&] { return messages() == 0 && documents() == 0 && state->memory().facts().isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        // Filled anew in every round, because each round ends with chats, documents and notes all
        // cleared.
        addSealedData();
        ASSERT_EQ(child<QLabel>(u"noteCount"_s).text(), u"2 notes"_s);
        EXPECT_FALSE(shows(u"deleteLocked"_s));
        lock();
        EXPECT_EQ(child<QLabel>(u"noteCount"_s).text(), u"Locked"_s);
        EXPECT_TRUE(child<QPushButton>(u"clearNotes"_s).isEnabled());
        EXPECT_TRUE(shows(u"deleteLocked"_s));
        EXPECT_EQ(child<QLabel>(u"deleteLocked"_s).text(),
                  u"While Lumaret is locked, each of these asks for your login password before it deletes anything."_s);

        // The outcome is set before the click, since the unlock is asked for as soon as the
        // deletion is confirmed.
        authenticator->setOutcome(UserAuthenticator::Outcome::failed);
        // The list of reasons keeps growing over the rounds, so the check is against the count
        // just before this click: one confirmation must bring exactly one request.
        const qsizetype asked = authenticator->reasons().size();
        click(c.button);
        press(u"confirm"_s);
        // The refusal is waited for, because the outcome of the unlock may arrive only after
        // press() has returned.
        QMessageBox& refusal = nextDialog();
        EXPECT_EQ(authenticator->reasons().size(), asked + 1);
        EXPECT_EQ(refusal.objectName(), u"stillLocked"_s);
        EXPECT_EQ(refusal.text(), u"Lumaret is still locked"_s);
        EXPECT_EQ(refusal.informativeText(), u"Nothing was deleted. Unlock with your login password to delete it."_s);
        EXPECT_TRUE(titleFits(refusal));
        press(u"ok"_s);
        EXPECT_TRUE(state->appLock().isLocked());
        // A refused unlock must leave the data whole as well as the lock on; the same two and two
        // are then there for the second attempt.
        EXPECT_EQ(messages(), 2);
        EXPECT_EQ(documents(), 2);

        authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
        click(c.button);
        press(u"confirm"_s);
        // Only the unlock is waited for. The check after it waits no more, so the deletion has to
        // be done by the time this wait ends.
        ASSERT_TRUE(processEventsUntil([&] { return !state->appLock().isLocked(); }));
        EXPECT_TRUE(c.deleted());
        EXPECT_FALSE(shows(u"deleteLocked"_s));
        EXPECT_NE(child<QLabel>(u"noteCount"_s).text(), u"Locked"_s);
        if (pane->presentedDialog())
            press(u"ok"_s);  // the report of Delete All Local Data
        // The next case starts from the same data.
        viewModel->deleteAllChats();
        // After the deleteHistory round, two document records and two notes are still there.
        // Without these calls the next addSealedData() would bring the notes to four and the "2
        // notes" check would fail.
        viewModel->deleteAllDocumentRecords();
        viewModel->clearMemoryNotes();
    }
    EXPECT_FALSE(state->settings().appLockEnabled());
}

// A deletion confirmed on a full disk deletes nothing, and the pane says so and why in a box of its
// own, instead of showing the data gone.
TEST_F(PrivacySettingsViewTest, ADeletionTheDiskHasNoRoomForDeletesNothingAndSaysWhy)
{
    // Has to come before open(). A store kept in memory writes no file, so a limit on file size
    // could not make its deletion fail.
    storeOnDisk = true;
    open();
    // Added once, outside the loop: no case may delete anything, so the same two chats, two
    // records and two notes must last through all three.
    addSealedData();
    struct Case {
        QString button;
        QString text;
        QString informative;
    };
    const QList<Case> cases{
        {u"deleteHistory"_s, u"Your conversation history was not deleted: No space left on device."_s,
         u"It is still on this computer. Free some space or make the folder writable, then delete it again."_s},
        {u"deleteDocuments"_s, u"The document records were not deleted: No space left on device."_s,
         u"They are still on this computer. Free some space or make the folder writable, then delete them again."_s},
        {u"clearNotes"_s, u"Your notes were not deleted: "_s,
         u"They are still on this computer. Free some space or make the folder writable, then delete them again."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        click(c.button);
        // A pointer declared outside the block, because the box is found while the limit holds but
        // read after it is lifted.
        QMessageBox* report = nullptr;
        {
            // Lets no file grow beyond zero bytes, which stands for the full disk. The limit lasts
            // only for this block: waiting for the box belongs inside it, so that the write cannot
            // happen after the limit is lifted, and the checks belong outside.
            const TestSupport::FileSizeLimit fullDisk(0);
            press(u"confirm"_s);
            report = &nextDialog();
        }
        EXPECT_EQ(report->objectName(), u"notDeleted"_s);
        // Compared by its beginning, because the notes case gives the text only up to the colon
        // and leaves the reason after it open.
        EXPECT_TRUE(report->text().startsWith(c.text)) << report->text().toStdString();
        EXPECT_EQ(report->informativeText(), c.informative);
        press(u"ok"_s);
        EXPECT_EQ(messages(), 2);
        EXPECT_EQ(documents(), 2);
        EXPECT_EQ(state->memory().facts().size(), 2);
        // The failed deletion must be rolled back, not left pending: a change still in the context
        // would be carried out by the next save that succeeds, after the user was told the data is
        // still there.
        EXPECT_FALSE(state->repository()->context().hasChanges());
    }
}

// Splitting at two line breaks finds wrong spacing either way. With two empty lines between
// blocks, the next block would start with a line break and fail its comparison; with none, there
// would be fewer than three blocks. The summary itself may hold no empty line either.
TEST_F(PrivacySettingsViewTest, TheDeleteEverythingMessageHasThreeBlocksOneEmptyLineApart)
{
    const QStringList blocks = PrivacySettingsView::deleteEverythingMessage().split(u"\n\n"_s);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].startsWith(u"This removes every conversation"_s));
    EXPECT_EQ(blocks[1], LocalDataEraser::summary());
    EXPECT_EQ(blocks[2], u"This cannot be undone."_s);
}

TEST_F(PrivacySettingsViewTest, TheNotesRowCountsTheNotesAndClearingAnUnreadableFileDisablesClear)
{
    open();
    // Covers each form of the wording: none, the singular, the plural, and a number of two digits.
    const QList<std::pair<int, QString>> counts{{0, u"No notes"_s}, {1, u"1 note"_s}, {2, u"2 notes"_s}, {12, u"12 notes"_s}};
    for (const auto& [count, text] : counts) {
        // The pane is already open, so the label and the button have to follow the notes as they
        // change, without the pane being shown again.
        addNotes(count);
        EXPECT_EQ(child<QLabel>(u"noteCount"_s).text(), text);
        EXPECT_EQ(child<QPushButton>(u"clearNotes"_s).isEnabled(), count > 0);
    }

    addNotes(3);
    click(u"clearNotes"_s);
    press(u"confirm"_s);
    EXPECT_TRUE(state->memory().facts().isEmpty());
    EXPECT_EQ(child<QLabel>(u"noteCount"_s).text(), u"No notes"_s);
    EXPECT_FALSE(child<QPushButton>(u"clearNotes"_s).isEnabled());
}

TEST_F(PrivacySettingsViewTest, DeleteAllReportsWhatItCouldNotRemoveInsteadOfClaimingSuccess)
{
    open();
    // Two files are written but only this one is made impossible to remove, so the report has one
    // failure to name and one success to leave out.
    const QString stuckPath = data.write(u"app.zaravel.Lumaret/voice-debug.log"_s, "log");
    data.write(u"app.zaravel.Lumaret/local-ai-setup.log"_s, "log");
    TestSupport::UnremovableFile stuck(stuckPath);
    // Where the file can be removed after all, the deletion would succeed and its report would be
    // the other one, so the test has nothing to check.
    if (!stuck.isInEffect())
        GTEST_SKIP() << "this file system lets every file be removed";

    click(u"deleteEverything"_s);
    press(u"confirm"_s);

    ASSERT_TRUE(pane->presentedDialog());
    EXPECT_EQ(dialog().objectName(), u"showDeleteReport"_s);
    EXPECT_EQ(dialog().text(), u"Some local data could not be deleted"_s);
    const QString message = dialog().informativeText();
    EXPECT_FALSE(message.contains(u"Everything Lumaret saved on this computer is gone"_s));
    // The failure is listed by file name alone, after a bullet. The log that could be removed must
    // not appear, since the list is of what is left.
    EXPECT_TRUE(message.contains(u"\u2022 voice-debug.log"_s)) << message.toStdString();
    EXPECT_FALSE(message.contains(u"local-ai-setup.log"_s));
    EXPECT_TRUE(message.contains(u"What this could not reach:"_s));
    EXPECT_TRUE(QFile::exists(stuckPath));
    press(u"ok"_s);
    EXPECT_FALSE(pane->presentedDialog());
}

TEST_F(PrivacySettingsViewTest, DeleteAllWithNothingLeftShowsTheFixedReportAndThePaneAtItsDefaults)
{
    open();
    addNotes(2);
    // Both settings are moved off their defaults first; otherwise the checks at the end would pass
    // even if nothing had been reset.
    state->settings().setMaxContextMessages(60);
    state->settings().setAutoSummarizeDroppedFiles(true);
    data.write(u"app.zaravel.Lumaret/voice-debug.log"_s, "log");

    click(u"deleteEverything"_s);
    press(u"confirm"_s);

    ASSERT_TRUE(pane->presentedDialog());
    EXPECT_EQ(dialog().text(), u"Local data deleted"_s);
    // Rebuilds the list as the report lays it out, one bullet per item in the eraser's order with
    // an empty line between, so the whole text can be compared and not just parts of it.
    QStringList bullets;
    for (const QString& item : LocalDataEraser::unreachableItems())
        bullets.append(u"\u2022 "_s + item);
    EXPECT_EQ(dialog().informativeText(),
              u"Everything Lumaret saved on this computer is gone, and the key it was encrypted with has been destroyed.\n\n"
              u"What this could not reach:\n\n"_s
                  + bullets.join(u"\n\n"_s));
    EXPECT_FALSE(QFile::exists(data.filePath(u"app.zaravel.Lumaret/voice-debug.log"_s)));
    EXPECT_EQ(child<QLabel>(u"noteCount"_s).text(), u"No notes"_s);
    // Read from the pane that was open during the deletion: its controls must follow the reset
    // from 60 to 30 and from checked to unchecked without being built again.
    EXPECT_EQ(child<QSpinBox>(u"contextStepper"_s).text(), u"30 messages"_s);
    EXPECT_FALSE(child<QCheckBox>(u"autoSummarize"_s).isChecked());
    EXPECT_FALSE(child<QCheckBox>(u"lockEnabled"_s).isChecked());
}

TEST_F(PrivacySettingsViewTest, ALockThatCannotBeTurnedOnStaysOffWithTheReasonInOrange)
{
    // An authenticator that cannot authenticate, so turning the lock on has to fail.
    open(false);
    EXPECT_FALSE(shows(u"idleMinutes"_s));
    // A click checks the box at once, before the lock has been set up, so the pane has to uncheck
    // it again when that fails. The box and the stored setting are both looked at, as either could
    // be left on alone.
    child<QCheckBox>(u"lockEnabled"_s).click();
    EXPECT_FALSE(child<QCheckBox>(u"lockEnabled"_s).isChecked());
    EXPECT_FALSE(state->settings().appLockEnabled());
    EXPECT_TRUE(shows(u"lockMessage"_s));
    // Compared with the lock's own message, so the test holds whatever reason the lock gives.
    EXPECT_EQ(child<QLabel>(u"lockMessage"_s).text(), state->appLock().setUpMessage().value_or(QString()));
    EXPECT_FALSE(shows(u"idleMinutes"_s));
    EXPECT_FALSE(shows(u"lockNow"_s));
    // With the picker hidden, the lock's help text points at no picker "above".
    bool helpShown = false;
    // Goes through hidden labels as well as shown ones. The wording without "above" has to be in
    // at least one of them, so the test cannot pass just because the help text is missing.
    for (const QLabel* label : pane->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(u"chosen above"_s)) << label->text().toStdString();
        helpShown = helpShown || label->text().contains(u"idle for the time you choose once it is on"_s);
    }
    EXPECT_TRUE(helpShown);
}

// The lock's words promise no more than the lock does: it guards what Lumaret shows, and the key it
// seals with stays readable by the user's other programs, in the keyring while that is unlocked, or
// in the key file without a Secret Service at any time.
TEST_F(PrivacySettingsViewTest, TheLockSaysWhereItsKeyIsKeptAndWhoCanStillReadIt)
{
    const QString keyFile = dataPath(u"app.zaravel.Lumaret/keychain/items.json"_s);
    // The forbidden words of each row come from the other row's wording, so a footer that
    // described both places, or the wrong one, would fail.
    const struct {
        const char* store;
        std::optional<QString> itemsFile;
        QString says;
        QString never;
    } cases[] = {
        {"a Secret Service", std::nullopt,
         u"The lock guards what Lumaret shows, not the key that seals your data: the key stays in your keyring, and "
         u"any program running as you can read it while the keyring is unlocked."_s,
         u"key file"_s},
        {"the key file", keyFile,
         u"The lock guards what Lumaret shows, not the key that seals your data: the key is kept in the file "_s
             + keyFile + u", and any program running as you can read it there, the lock on or off."_s,
         u"keyring"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        // Set before open(), so that the pane is constructed, and words its footer, with the key's
        // place already known.
        keychainStore().setItemsFile(c.itemsFile);
        open();
        QString footer;
        // The footer is found by its first words. If no label starts with them, `footer` stays
        // empty and the first check below fails.
        for (const QLabel* label : pane->findChildren<QLabel*>()) {
            if (label->text().startsWith(u"With this on,"_s))
                footer = label->text();
        }
        EXPECT_TRUE(footer.contains(c.says)) << footer.toStdString();
        EXPECT_FALSE(footer.contains(c.never)) << footer.toStdString();
        EXPECT_FALSE(footer.contains(u"comes back only after your login password"_s)) << footer.toStdString();
        EXPECT_TRUE(footer.contains(u"Lumaret asks for your login password before it shows your conversations"_s))
            << footer.toStdString();
    }
}

TEST_F(PrivacySettingsViewTest, TheLockOnShowsTheIdlePickerOnTheStoredValueAndStoresTheChoice)
{
    open();
    EXPECT_FALSE(shows(u"idleMinutes"_s));
    // The lock service stores the flag once it moved the key; the pane follows the stored flag.
    state->settings().setAppLockEnabled(true);
    EXPECT_TRUE(child<QCheckBox>(u"lockEnabled"_s).isChecked());
    EXPECT_TRUE(shows(u"idleMinutes"_s));
    EXPECT_TRUE(shows(u"lockNow"_s));
    EXPECT_FALSE(shows(u"lockMessage"_s));
    auto& idle = child<QComboBox>(u"idleMinutes"_s);
    EXPECT_EQ(idle.currentText(), u"5 minutes"_s);
    // "Never" is stored as 0 minutes and "1 hour" as 60.
    for (const auto& [text, minutes] : {std::pair{u"Never"_s, 0}, std::pair{u"1 hour"_s, 60}}) {
        idle.setCurrentIndex(idle.findText(text));
        // Qt emits activated() only when the user picks an entry, not when code sets the index, so
        // the test emits it itself after choosing.
        Q_EMIT idle.activated(idle.currentIndex());
        EXPECT_EQ(state->settings().appLockIdleMinutes(), minutes);
    }
}

TEST_F(PrivacySettingsViewTest, TheContextStepperMovesInTwosBetweenFourAndAHundred)
{
    open();
    auto& stepper = child<QSpinBox>(u"contextStepper"_s);
    // The number shows in the field itself, readable, beside its arrows.
    EXPECT_EQ(stepper.text(), u"30 messages"_s);
    EXPECT_EQ(stepper.findChild<QLineEdit*>()->displayText(), u"30 messages"_s);
    EXPECT_FALSE(stepper.styleSheet().contains(u"transparent"_s));
    // Measured with "100 messages", the longest text the field can show, so that no value is cut
    // off.
    EXPECT_GE(stepper.width(), stepper.fontMetrics().horizontalAdvance(u"100 messages"_s));
    // From the default of 30, one step up gives 32, and two steps down from there give 28.
    stepper.stepUp();
    EXPECT_EQ(state->settings().maxContextMessages(), 32);
    EXPECT_EQ(stepper.text(), u"32 messages"_s);
    stepper.stepDown();
    stepper.stepDown();
    EXPECT_EQ(state->settings().maxContextMessages(), 28);
    // From 28 down to 4 takes 12 steps and from 4 up to 100 takes 48, so 60 steps run past the end
    // each way and the value has to stop at the bound instead of wrapping round.
    for (int i = 0; i < 60; ++i)
        stepper.stepDown();
    EXPECT_EQ(state->settings().maxContextMessages(), 4);
    for (int i = 0; i < 60; ++i)
        stepper.stepUp();
    EXPECT_EQ(state->settings().maxContextMessages(), 100);
    // The expected number goes through the same kind of locale formatting, so the test does not
    // depend on the digit grouping of the computer it runs on.
    EXPECT_EQ(child<QLabel>(u"extractionLimit"_s).text(),
              QLocale().toString(qint64(100000)) + u" characters"_s);
}

TEST_F(PrivacySettingsViewTest, AnUnknownRetentionReadsKeepForeverAndTheOldFileNoticeFollowsTheDefaults)
{
    // setString() takes the value first and the key second. The value is one the pane has no
    // choice for, and it is stored before the pane is built.
    defaults->setString(u"forAWhile"_s, u"conversationRetention"_s);
    open();
    EXPECT_EQ(child<QComboBox>(u"retention"_s).currentText(), u"Keep forever"_s);
    EXPECT_FALSE(shows(u"oldFileNotice"_s));
    defaults->setString(u"/home/robin/.local/share/Zaravel/old.store"_s, u"chatStoreLeftOldFileAt.v1"_s);
    // The path was stored directly in the defaults while the pane was up; showing the pane again
    // is its occasion to look for it.
    pane->hide();
    pane->show();
    EXPECT_TRUE(shows(u"oldFileNotice"_s));
    EXPECT_EQ(child<QLabel>(u"oldFilePath"_s).text(), u"/home/robin/.local/share/Zaravel/old.store"_s);
}

TEST_F(PrivacySettingsViewTest, ReplacingTheIdentifiersShowsReplacingThenTheNotice)
{
    open();
    // Holds the replacement open so that the busy state can be looked at. This works only because
    // the rotation runs on another thread: on this one, wait() would block the very code that
    // later counts down.
    std::latch release(1);
    viewModel->setIdentifierRotation([&release](std::stop_token) {
        release.wait();
        return std::optional<QString>(u"The search identifier was left alone."_s);
    });
    click(u"replaceIdentifiers"_s);
    press(u"confirm"_s);
    // Progress and outcome are told in the row's own label, so no second box may follow the
    // confirmation.
    EXPECT_FALSE(pane->presentedDialog());
    EXPECT_TRUE(BusyButton::isBusy(child<QPushButton>(u"replaceIdentifiers"_s)));
    EXPECT_EQ(child<QLabel>(u"identifierStatus"_s).text(), u"Replacing\u2026"_s);
    release.count_down();
    // Besides letting the outcome reach the label, this wait keeps `release`, which the rotation
    // holds by reference, alive until the rotation has ended.
    ASSERT_TRUE(processEventsUntil([this] { return !viewModel->isResettingIdentifiers(); }));
    EXPECT_FALSE(BusyButton::isBusy(child<QPushButton>(u"replaceIdentifiers"_s)));
    EXPECT_EQ(child<QLabel>(u"identifierStatus"_s).text(), u"The search identifier was left alone."_s);
}

// Replaced from the keyboard, the button keeps the keyboard while the identifiers are replaced (a
// disabled button would hand it to the next control, which a screen reader then reads and a Space
// changes), does nothing meanwhile, is heard to work, and what came of it is heard once.
TEST_F(PrivacySettingsViewTest, ReplacingFromTheKeyboardKeepsTheKeyboardOnTheButtonAndSaysWhatCameOfIt)
{
    open();
    // A widget has the keyboard focus only inside the active window, so hasFocus() below would
    // fail without this.
    QApplication::setActiveWindow(pane.get());
    auto& button = child<QPushButton>(u"replaceIdentifiers"_s);
    button.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button.hasFocus());
    std::latch release(1);
    viewModel->setIdentifierRotation([&release](std::stop_token) {
        release.wait();
        // With no text returned, the pane gives its standard notice of success; a returned text,
        // as in the test before, is shown in its place.
        return std::optional<QString>();
    });
    // Starts listening after the focus was moved and before the button is pressed, so what it
    // hears begins with the replacement.
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    QTest::keyClick(&button, Qt::Key_Space);
    press(u"confirm"_s);
    ASSERT_TRUE(viewModel->isResettingIdentifiers());
    // The window's keyboard: where it lands when the window is active again.
    EXPECT_EQ(pane->focusWidget(), &button);
    EXPECT_EQ(child<QLabel>(u"identifierStatus"_s).text(), u"Replacing\u2026"_s);
    // The confirmation box was the active window in between, so the pane is made active again
    // before the second key press.
    QApplication::setActiveWindow(pane.get());
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_FALSE(pane->presentedDialog()) << "a second replacement was asked while one runs";
    release.count_down();
    ASSERT_TRUE(processEventsUntil([this] { return !viewModel->isResettingIdentifiers(); }));
    // Checked again after the end, since going back from busy to idle could also move the focus.
    EXPECT_EQ(pane->focusWidget(), &button);
    EXPECT_TRUE(button.isEnabled());
    const QString notice = u"Replaced. Lumaret looks like a new install to every service."_s;
    EXPECT_EQ(child<QLabel>(u"identifierStatus"_s).text(), notice);
    QStringList heard;
    for (const QList<QVariant>& args : said)
        heard.append(args.at(0).toString());
    // The whole list is compared, so an announcement repeated, left out or in the wrong order
    // fails.
    EXPECT_EQ(heard, (QStringList{u"Replacing\u2026"_s, notice}));
}

// A build without an update server shows none of the updater's switches or its check: the Updates
// section has the version and one sentence on how such a build gets newer versions, and the ledger's
// footer speaks of no updater. The stored preferences stay as they are, for a build that has one.
TEST_F(PrivacySettingsViewTest, ABuildWithoutAnUpdateServerShowsNoUpdateItemsAndSaysSoOnce)
{
    open();
    // The rest holds only for a build without an update server, so the test stops here if the
    // fixture has one.
    ASSERT_FALSE(state->updates().isConfigured());
    for (const QString& name : {u"automaticChecks"_s, u"automaticDownloads"_s, u"betaUpdates"_s, u"checkNow"_s,
                                u"lastCheck"_s}) {
        SCOPED_TRACE(name.toStdString());
        // shows() throws for a name it cannot find, so these controls have to exist and be hidden,
        // not be left out of the pane.
        EXPECT_FALSE(shows(name));
    }
    QStringList visible;
    // Only labels that would be seen count here, so a hidden one may keep its text about the
    // updater.
    for (const QLabel* label : pane->findChildren<QLabel*>()) {
        if (label->isVisibleTo(pane.get()))
            visible.append(label->text());
    }
    // Joined with line breaks, so that no sentence can be matched across the end of one label and
    // the start of the next.
    const QString text = visible.join(u'\n');
    EXPECT_EQ(text.count(u"This build has no update server: it asks nothing about newer versions."_s), 1);
    for (const QString& never : {u"Updates aren't configured"_s, u"Updates download quietly"_s, u"Beta builds arrive"_s,
                                 u"Update checks are the updater's own"_s}) {
        EXPECT_FALSE(text.contains(never)) << never.toStdString();
    }
    // Another part of the application asked for a check: nothing shows it, and nothing changed.
    state->updates().checkForUpdates();
    EXPECT_FALSE(shows(u"lastCheck"_s));
    EXPECT_TRUE(state->updates().automaticChecks());
    EXPECT_TRUE(state->updates().automaticDownloads());
    EXPECT_FALSE(state->updates().betaUpdatesEnabled());
}

TEST_F(PrivacySettingsViewTest, TheCrashRowFollowsThePendingReportAndLeavesWithNotNowOrTheOptIn)
{
    open();
    const CrashReportService::PendingReport report{u"Lumaret-1.crash"_s, QDateTime::currentDateTime(),
                                                   u"Thread 0 crashed"_s};
    CrashReportService& crashReports = state->crashReports();
    EXPECT_FALSE(shows(u"crashRow"_s));
    // The first click opts in to crash reports and the one near the end opts out again.
    child<QCheckBox>(u"keepCrashReports"_s).click();
    EXPECT_TRUE(crashReports.isReportingEnabled());

    crashReports.setPending(report);
    EXPECT_TRUE(shows(u"crashRow"_s));
    EXPECT_TRUE(child<QLabel>(u"crashDate"_s).text().startsWith(u"The app crashed on "_s));
    click(u"reviewCrash"_s);
    ASSERT_TRUE(pane->presentedSheet());
    auto* review = qobject_cast<CrashReportReviewView*>(pane->presentedSheet());
    ASSERT_TRUE(review);
    EXPECT_EQ(review->report(), report);
    // Closing the review without deciding must keep the report pending; only Not Now or opting out
    // takes the row away.
    review->reject();
    EXPECT_TRUE(crashReports.pending());

    click(u"dismissCrash"_s);
    EXPECT_FALSE(shows(u"crashRow"_s));
    // The report's id is stored as handled when it is dismissed.
    EXPECT_EQ(defaults->string(u"lastHandledCrashReportID"_s), report.id);

    // The same report is put back by hand, past the stored id, so that the row can be seen to
    // leave the second way, by opting out.
    crashReports.setPending(report);
    child<QCheckBox>(u"keepCrashReports"_s).click();
    EXPECT_FALSE(crashReports.isReportingEnabled());
    EXPECT_FALSE(shows(u"crashRow"_s));
}

TEST_F(PrivacySettingsViewTest, TheTransparencyButtonsOpenAFreshSheetEachTime)
{
    open();
    for (const auto& [button, type] : {std::pair{u"networkLedger"_s, "NetworkLedgerView"},
                                       std::pair{u"proof"_s, "ProofPanelView"},
                                       std::pair{u"viewPrivacyPolicy"_s, "PrivacyPolicyView"}}) {
        click(button);
        // A QPointer turns null if the sheet is deleted on closing, so it cannot be left dangling
        // after reject().
        QPointer<QWidget> sheet = pane->presentedSheet();
        ASSERT_TRUE(sheet) << type;
        // Compares the characters of the names and not their addresses. className() includes any
        // namespace, so these classes have to stand outside one.
        EXPECT_STREQ(sheet->metaObject()->className(), type);
        qobject_cast<QDialog*>(sheet.data())->reject();
        EXPECT_FALSE(pane->presentedSheet()) << type;
    }
}

// The pane and its privacy policy name only the services of Zaravel's that the build has an address
// for; without one they say what the build does instead.
TEST_F(PrivacySettingsViewTest, TheTextsNameOnlyTheServicesThisBuildHas)
{
    // Every text the pane and the policy sheet it opens show.
    const auto shown = [this] {
        // Hidden labels are gathered too, so a sentence that does not fit the build may not even
        // wait in a label out of sight.
        QStringList texts;
        for (const QLabel* label : pane->findChildren<QLabel*>())
            texts.append(label->text());
        click(u"viewPrivacyPolicy"_s);
        auto* policy = qobject_cast<PrivacyPolicyView*>(pane->presentedSheet());
        // If the sheet did not open, its text is simply missing and the sentences expected from
        // the policy are reported below.
        if (policy) {
            texts.append(policy->textView()->toPlainText());
            policy->reject();
        }
        return texts.join(u'\n');
    };
    struct Case {
        const char* build;
        std::optional<QUrl> searchOrigin;
        bool privateCloud;
        QStringList says;
        QStringList never;
    };
    // The four combinations of search service and private cloud. `says` lists parts that must be
    // in the joined text and `never` parts that must not, mostly wording that belongs to another
    // combination.
    const QList<Case> cases{
        {"with a search service and a private cloud", QUrl(u"https://search.example"_s), true,
         {u"which goes through Zaravel's search service to Brave"_s, u"When a Private cloud turn goes through Zaravel's relay"_s,
          u"Zaravel's relay and search service, and the company that runs them"_s,
          u"a search goes as words to Zaravel's search service and Brave"_s,
          u"goes to Brave Search through our search service, unless you add your own key"_s,
          u"Our relay and web search each know this install by a different random number, made on"_s},
         {u"no search service"_s, u"no private cloud"_s}},
        {"with a private cloud only", std::nullopt, true,
         {u"Our relay knows this install by a random number, made on this computer and kept in your keyring."_s},
         {u"Our web search knows"_s, u"sends no number"_s}},
        {"with a search service only", QUrl(u"https://search.example"_s), false,
         {u"Our web search knows this install by a random number, made on this computer and kept in your keyring."_s},
         {u"Our relay knows"_s, u"sends no number"_s}},
        {"with neither", std::nullopt, false,
         {u"A web search, which you approve on a card that shows its words first (or once for the whole chat), goes only "
          u"with a search key of your own, straight to Brave, as the Network Ledger records"_s,
          u"This build has no private cloud service configured, so no chat goes to Zaravel's relay."_s,
          u"This build reaches no service of Zaravel's"_s, u"a search goes as words to Brave, with your own search key"_s,
          u"goes with your key straight to Brave Search, as the Network Ledger records"_s,
          u"This build has no update server configured and checks for no updates."_s,
          u"This build has no update server: it asks nothing about newer versions."_s,
          u"The Network Ledger (Settings \u2192 Privacy) lists every connection Lumaret makes"_s,
          u"Lumaret sends no number that identifies this install: nothing this build reaches knows it by one."_s,
          u"so the two random numbers Lumaret makes on this computer for them"_s},
         {u"through Zaravel's search service"_s, u"through our search service"_s, u"When a Private cloud turn goes"_s,
          u"search service and update server"_s, u"ask our update server"_s, u"on our web site at /privacy.html"_s,
          u"each know this install"_s, u"a random number for our relay"_s, u"knows this install"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // Everything is rebuilt for each case, because the search origin is handed to the state
        // when it is built.
        open(true, c.searchOrigin, c.privateCloud);
        ASSERT_FALSE(state->updates().isConfigured());
        const QString text = shown();
        // EXPECT and not ASSERT, so that one run lists every sentence that is wrong in every
        // build.
        for (const QString& part : c.says)
            EXPECT_TRUE(text.contains(part)) << part.toStdString();
        for (const QString& part : c.never)
            EXPECT_FALSE(text.contains(part)) << part.toStdString();
    }
}

// A damaged data key keeps the store closed; the Privacy pane still starts over, and the chat opens
// on a fresh store with a fresh key.
TEST_F(PrivacySettingsViewTest, DeleteAllStartsOverFromAStoreClosedByADamagedKey)
{
    // Saved data from before the damage; its absence at the end shows that starting over removed
    // the old files as well.
    writeSealedFile(u"app.zaravel.Lumaret/instructions.txt"_s, u"Answer briefly."_s);
    // Overwrites the stored data key with bytes that are no usable key.
    keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier), QString::fromUtf16(LocalDataVault::keyAccount),
                        KeychainItem{"cut short", KeychainProtection::none});
    // Without this the keychain could answer from its cache with the good key, and the damage
    // would not be met.
    LocalDataVault::keychain().clearCache();
    build();
    // The state is built here without open(), so that this can be checked before a view model and
    // pane are put over it.
    ASSERT_EQ(state->startupError(), PersistenceError::keyDamaged());
    viewModel = std::make_unique<SettingsViewModel>(*state);
    pane = std::make_unique<PrivacySettingsView>(*viewModel);
    pane->show();

    click(u"deleteEverything"_s);
    press(u"confirm"_s);

    EXPECT_EQ(dialog().text(), u"Local data deleted"_s);
    // The error has to clear in the running state, without another build(), and the chat has to be
    // there at once.
    EXPECT_FALSE(state->startupError().has_value());
    EXPECT_NE(state->chatViewModel(), nullptr);
    // Asks the keychain itself: the account that held the damaged bytes must now hold a key that
    // can be used.
    EXPECT_EQ(LocalDataVault::keyCondition(LocalDataVault::keychain(), QString::fromUtf16(LocalDataVault::keyAccount)),
              LocalDataVault::KeyCondition::usable);
    EXPECT_FALSE(QFile::exists(data.filePath(u"app.zaravel.Lumaret/instructions.txt"_s)));
}
