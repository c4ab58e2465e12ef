#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessError.h"
#include "agent/WebAccessService.h"
#include "app/KeychainError.h"
#include "app/UnsavedAccount.h"
#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "store/KeychainServicing.h"
#include "support/EventLoop.h"
#include "support/FileSizeLimit.h"
#include "support/FakeModelServer.h"
#include "support/MainThread.h"
#include "support/Task.h"
#include "ui/settings/AbilitiesSettingsView.h"
#include "ui/settings/AbilityListSection.h"
#include "ui/settings/MemoryNoteEditor.h"
#include "ui/settings/MemoryNotesSection.h"

#include "../HeardAnnouncements.h"
#include "ui/style/BusyButton.h"
#include "ui/settings/SettingsView.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using TestSupport::Heard;

namespace {

// Every line any log category writes while it lives.
class LogCapture {
public:
    LogCapture() { s_lines = &m_lines; m_previous = qInstallMessageHandler(handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); s_lines = nullptr; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QString all() const { return m_lines.join(u'\n'); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (s_lines)
            s_lines->append(text);
    }
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// A search-key check that the test ends: it waits until released, then answers as told. A key that
// passes is stored as the real check stores it.
class HeldKeyCheck {
public:
    explicit HeldKeyCheck(WebAccessService& web) : m_web(web) {}
    SettingsViewModel::SearchKeyCheck check()
    {
        return [this](const QString& key, std::stop_token stop) -> std::optional<QString> {
            std::unique_lock lock(m_mutex);
            ++m_started;
            m_changed.wait(lock, [this] { return m_released > 0; });
            --m_released;
            if (m_failure)
                return m_failure;
            MainThread::call([this, key] { m_web.setSearchKey(key); }, stop);
            return std::nullopt;
        };
    }
    void answer(std::optional<QString> failure)
    {
        const std::lock_guard lock(m_mutex);
        m_failure = std::move(failure);
        ++m_released;
        m_changed.notify_all();
    }
    int started() const
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    WebAccessService& m_web;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_released = 0;
    int m_started = 0;
    std::optional<QString> m_failure;
};

class AbilitiesSettingsViewTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        open(QUrl(u"https://search.example"_s));
    }
    // A fresh state and pane, for a build whose built-in search service is at `searchOrigin`
    // (empty: a build without one).
    void open(const QUrl& searchOrigin)
    {
        pane.reset();
        viewModel.reset();
        AppState::Dependencies deps = dependencies();
        deps.appLock.authenticator = authenticator;
        deps.builtInSearchOrigin = searchOrigin;
        build(std::move(deps));
        viewModel = std::make_unique<SettingsViewModel>(*state);
        pane = std::make_unique<AbilitiesSettingsView>(*viewModel);
        pane->resize(480, 1400);
        pane->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        pane.reset();
        if (ChatViewModel* chat = state->chatViewModel()) {
            chat->stopResponding();
            TestSupport::processEventsUntil([chat] { return chat->turnsInFlight() == 0; });
        }
        TestSupport::processEventsUntil([] { return Task::runningCount() == 0; });
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    template <typename T>
    T& child(const QString& name) const
    {
        T* found = pane->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    bool shown(const QString& name) const { return child<QWidget>(name).isVisibleTo(pane.get()); }
    MemoryNotesSection& memory() const { return pane->memorySection(); }
    QString notesFile() const { return QDir(*state->memory().directory()).filePath(MemoryStore::fileName()); }
    // The notes as a store of its own reads them from the sealed file.
    QStringList notesOnDisk() const
    {
        MemoryStore reader(state->settings(), state->memory().directory(), clock);
        QStringList texts;
        for (const MemoryStore::Fact& fact : reader.facts())
            texts.append(fact.text);
        return texts;
    }
    QByteArray fileBytes() const
    {
        QFile file(notesFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void typeNote(const QString& text)
    {
        memory().newNoteField().setText(text);
        QTest::keyClick(&memory().newNoteField(), Qt::Key_Return);
    }
    // The row widget of the note with this text.
    QWidget* noteRow(const QString& text) const
    {
        for (QLabel* label : memory().findChildren<QLabel*>(u"memoryNoteText"_s)) {
            if (label->text() == text)
                return label->parentWidget();
        }
        return nullptr;
    }
    QAbstractButton* noteButton(const QString& text, const QString& name) const
    {
        QWidget* row = noteRow(text);
        return row ? row->findChild<QAbstractButton*>(name) : nullptr;
    }
    // Whether any stored setting holds `text`.
    bool settingsHold(const QString& text) const
    {
        for (const QString& key : defaults->allKeys()) {
            if (key.contains(text) || defaults->string(key).value_or(QString()).contains(text)
                || defaults->data(key).value_or(QByteArray()).contains(text.toUtf8()))
                return true;
        }
        return false;
    }

    std::shared_ptr<FakeUserAuthenticator> authenticator = std::make_shared<FakeUserAuthenticator>();
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<AbilitiesSettingsView> pane;
};

// ---------------------------------------------------------------------------------------------
// The master switch

// The switch reaches the next turn: with it off the request the model server receives offers no
// abilities, with it on again it offers the abilities that are switched on.
TEST_F(AbilitiesSettingsViewTest, TheMasterSwitchDecidesWhetherTheNextTurnOffersAbilities)
{
    FakeModelServer server;
    for (int i = 0; i < 2; ++i) {
        server.script(FakeModelServer::Endpoint::chatCompletions,
                      FakeModelServer::Reply::sse({FakeModelServer::openAIText("Fine."),
                                                   FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    }
    server.start();
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    settings.setBaseURLString(server.baseURL());
    settings.setModel(u"llama3"_s);
    settings.setMemoryEnabled(true);
    settings.setDesktopActionsEnabled(true);
    settings.setWebAccessEnabled(false);
    settings.setScreenAwarenessEnabled(false);
    settings.setAbilitiesEnabled(true);
    ChatViewModel* chat = state->chatViewModel();
    ASSERT_NE(chat, nullptr);
    auto& master = child<QCheckBox>(u"abilitiesSwitch"_s);
    ASSERT_TRUE(master.isChecked());

    const struct {
        const char* name;
        bool on;
        QStringList offered;
    } cases[] = {
        {"off", false, {}},
        {"on again", true, {u"remember"_s, u"forget"_s, u"open_link"_s, u"create_calendar_event"_s, u"run_shortcut"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (master.isChecked() != c.on)
            master.click();
        EXPECT_EQ(settings.abilitiesEnabled(), c.on);
        const std::size_t before = server.requests("/v1/chat/completions").size();
        chat->setDraft(u"What can you do?"_s);
        chat->send();
        ASSERT_TRUE(TestSupport::processEventsUntil(
            [&] { return chat->turnsInFlight() == 0 && server.requests("/v1/chat/completions").size() > before; }));
        const auto request = server.requests("/v1/chat/completions").back();
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        QStringList offered;
        for (const QJsonValue& tool : body.value(u"tools"_s).toArray())
            offered.append(tool[u"function"_s][u"name"_s].toString());
        EXPECT_EQ(offered, c.offered);
    }
    // The switch changes nothing else in the pane.
    master.click();
    for (const char* name : {"memorySwitch", "webAccessSwitch", "screenAwarenessSwitch", "desktopActionsSwitch"})
        EXPECT_TRUE(child<QCheckBox>(QString::fromLatin1(name)).isEnabled()) << name;
    EXPECT_TRUE(shown(u"newMemoryNote"_s));
}

// ---------------------------------------------------------------------------------------------
// Memory notes

// Adding, editing and forgetting a note each reach the sealed notes file, and a store that reads
// the file afresh finds exactly what the pane shows.
TEST_F(AbilitiesSettingsViewTest, NotesAddedEditedAndForgottenRoundTripThroughTheSealedFile)
{
    state->settings().setMemoryEnabled(true);
    state->memory().setEnabled(true);

    typeNote(u"  Prefers metric units  "_s);
    typeNote(u"Works at the harbour office"_s);
    EXPECT_TRUE(memory().newNoteField().text().isEmpty());
    EXPECT_EQ(memory().shownNotes(), (QStringList{u"Prefers metric units"_s, u"Works at the harbour office"_s}));
    EXPECT_EQ(notesOnDisk(), memory().shownNotes());
    EXPECT_FALSE(fileBytes().contains("metric")) << "the file is sealed";

    QAbstractButton* edit = noteButton(u"Prefers metric units"_s, u"editMemoryNote"_s);
    ASSERT_NE(edit, nullptr);
    edit->click();
    MemoryNoteEditor* editor = memory().editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), u"Prefers metric units"_s);
    editor->field().setText(u"Prefers metric units and 24-hour times"_s);
    QTest::keyClick(&editor->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().editor(), nullptr);
    EXPECT_EQ(memory().shownNotes(),
              (QStringList{u"Prefers metric units and 24-hour times"_s, u"Works at the harbour office"_s}));
    EXPECT_EQ(notesOnDisk(), memory().shownNotes());

    QAbstractButton* forget = noteButton(u"Works at the harbour office"_s, u"forgetMemoryNote"_s);
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->accessibleName(), u"Forget: Works at the harbour office"_s);
    EXPECT_EQ(forget->toolTip(), u"Forget this"_s);
    forget->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().shownNotes(), QStringList{u"Prefers metric units and 24-hour times"_s});
    EXPECT_EQ(notesOnDisk(), memory().shownNotes());

    memory().forgetEverythingButton().click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(memory().shownNotes().isEmpty());
    EXPECT_TRUE(notesOnDisk().isEmpty());
    EXPECT_FALSE(memory().forgetEverythingButton().isEnabled());
    EXPECT_TRUE(shown(u"memoryEmpty"_s));
}

// While locked the notes are not read: the section says so instead of "Nothing remembered yet", and
// the list, the field and an unfinished edit are hidden with what they hold. Nothing typed is taken
// and then lost: an add or a save that still reaches the section is refused and keeps its text, and
// the unlock brings the notes, the field and the edit back, ready to save.
TEST_F(AbilitiesSettingsViewTest, WhileLockedTheNotesAreHiddenAndNothingTypedIsTakenAndLost)
{
    state->settings().setMemoryEnabled(true);
    typeNote(u"Likes green tea"_s);
    typeNote(u"Lives in Bergen"_s);
    noteButton(u"Lives in Bergen"_s, u"editMemoryNote"_s)->click();
    MemoryNoteEditor* editor = memory().editor();
    ASSERT_NE(editor, nullptr);
    editor->field().setText(u"Lives in Bergen, Norway"_s);
    memory().newNoteField().setText(u"Has a dog called Rex"_s);
    EXPECT_FALSE(shown(u"memoryLocked"_s));

    lock();
    EXPECT_TRUE(shown(u"memoryLocked"_s));
    EXPECT_EQ(memory().lockedNote().text(),
              u"Locked: your notes are hidden while Lumaret is locked. Unlock Lumaret to change your notes."_s);
    EXPECT_FALSE(shown(u"memoryEmpty"_s)) << "not \"Nothing remembered yet\"";
    EXPECT_FALSE(shown(u"memoryNotes"_s));
    EXPECT_FALSE(shown(u"newMemoryNote"_s));
    ASSERT_EQ(memory().editor(), editor);
    EXPECT_FALSE(editor->isVisibleTo(pane.get()));
    EXPECT_FALSE(editor->findChild<QLabel*>(u"memoryNoteGone"_s)->isVisibleTo(editor)) << "the note did not go";
    EXPECT_TRUE(memory().showFileButton().isVisibleTo(pane.get()));

    memory().addNote();
    EXPECT_EQ(memory().newNoteField().text(), u"Has a dog called Rex"_s);
    editor->saveButton().click();
    EXPECT_EQ(memory().editor(), editor);
    EXPECT_EQ(editor->refusal(), u"Unlock Lumaret to change your notes."_s);
    EXPECT_TRUE(state->memory().facts().isEmpty());

    unlock();
    EXPECT_FALSE(shown(u"memoryLocked"_s));
    EXPECT_TRUE(shown(u"newMemoryNote"_s));
    ASSERT_EQ(memory().editor(), editor);
    EXPECT_TRUE(editor->isVisibleTo(pane.get()));
    EXPECT_EQ(editor->refusal(), QString());
    EXPECT_EQ(memory().shownNotes(), (QStringList{u"Likes green tea"_s, u"Lives in Bergen, Norway"_s}));
    editor->saveButton().click();
    memory().addNote();
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().editor(), nullptr);
    EXPECT_EQ(notesOnDisk(),
              (QStringList{u"Likes green tea"_s, u"Lives in Bergen, Norway"_s, u"Has a dog called Rex"_s}));
}

// Forget Everything is the one change offered while locked: it asks for the unlock first, forgets
// nothing when the unlock is refused and says so, and forgets everything after a successful one.
TEST_F(AbilitiesSettingsViewTest, ForgetEverythingWhileLockedAsksForTheUnlockFirst)
{
    state->settings().setMemoryEnabled(true);
    typeNote(u"Likes green tea"_s);
    lock();
    ASSERT_TRUE(memory().forgetEverythingButton().isEnabled());

    authenticator->setOutcome(UserAuthenticator::Outcome::failed);
    memory().forgetEverythingButton().click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isUnlocking(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().lockedNote().text(),
              u"Lumaret is still locked, so nothing was forgotten. Unlock Lumaret to change your notes."_s);
    EXPECT_TRUE(state->appLock().isLocked());

    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    memory().forgetEverythingButton().click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(authenticator->reasons(), QStringList(2, u"unlock Lumaret"_s));
    EXPECT_TRUE(notesOnDisk().isEmpty());
    EXPECT_TRUE(memory().shownNotes().isEmpty());
    EXPECT_TRUE(shown(u"memoryEmpty"_s));
    EXPECT_FALSE(shown(u"memoryLocked"_s));
}

// Each button of the notes says what came of it, and where the button goes with its work (a
// forgotten note's row) or has nothing left to do (Add with an empty field, Forget Everything with
// no notes), the keyboard goes to a neighbour rather than falling silently to whatever comes next:
// the Forget of the note now in the forgotten one's place (the last one's, the one before it; the
// only one's, the field that adds a note), and the field for Add and Forget Everything. A note
// added by Return leaves the keyboard in the field.
TEST_F(AbilitiesSettingsViewTest, NoteButtonsSayWhatCameOfThemAndHandTheKeyboardToANeighbour)
{
    state->settings().setMemoryEnabled(true);
    QApplication::setActiveWindow(pane.get());
    QLineEdit& field = memory().newNoteField();
    field.setFocus(Qt::TabFocusReason);
    for (const QString& note : {u"Likes green tea"_s, u"Lives in Bergen"_s, u"Has a dog called Rex"_s}) {
        Heard heard;
        typeNote(note);
        EXPECT_EQ(heard.said, QStringList{u"Remembered: "_s + note});
        EXPECT_TRUE(field.hasFocus());
    }

    struct Case {
        const char* name;
        QString forgotten;
        QString nowFocused;  // the note whose Forget has the keyboard; empty: the field
    };
    const Case cases[] = {
        {"a note in the middle", u"Lives in Bergen"_s, u"Has a dog called Rex"_s},
        {"the last note", u"Has a dog called Rex"_s, u"Likes green tea"_s},
        {"the only note", u"Likes green tea"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractButton* forget = noteButton(c.forgotten, u"forgetMemoryNote"_s);
        ASSERT_NE(forget, nullptr);
        forget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(forget->hasFocus());
        Heard heard;
        QTest::keyClick(forget, Qt::Key_Space);
        EXPECT_EQ(heard.said, QStringList{u"Forgot: "_s + c.forgotten});
        QWidget* expected = c.nowFocused.isEmpty() ? static_cast<QWidget*>(&field)
                                                   : noteButton(c.nowFocused, u"forgetMemoryNote"_s);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        QCoreApplication::processEvents();
    }

    typeNote(u"Works at the harbour office"_s);
    field.setText(u"Prefers metric units"_s);
    QPushButton& add = memory().addButton();
    add.setFocus(Qt::TabFocusReason);
    {
        Heard heard;
        QTest::keyClick(&add, Qt::Key_Space);
        EXPECT_EQ(heard.said, QStringList{u"Remembered: Prefers metric units"_s});
        EXPECT_FALSE(add.isEnabled());
        EXPECT_TRUE(field.hasFocus());
    }
    QPushButton& forgetAll = memory().forgetEverythingButton();
    forgetAll.setFocus(Qt::TabFocusReason);
    {
        Heard heard;
        QTest::keyClick(&forgetAll, Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_EQ(heard.said, QStringList{u"Forgot everything."_s});
        EXPECT_TRUE(memory().shownNotes().isEmpty());
        EXPECT_FALSE(forgetAll.isEnabled());
        EXPECT_TRUE(field.hasFocus());
    }
}

TEST_F(AbilitiesSettingsViewTest, TheAddRowIgnoresBlankTextAndTheStoreCleansAndMergesNotes)
{
    state->settings().setMemoryEnabled(true);
    typeNote(u"   "_s);
    EXPECT_FALSE(memory().addButton().isEnabled());
    EXPECT_EQ(memory().newNoteField().text(), u"   "_s) << "Return with blank text leaves the field alone";
    EXPECT_TRUE(state->memory().facts().isEmpty());

    typeNote(QString(300, u'a'));
    ASSERT_EQ(memory().shownNotes().size(), 1);
    EXPECT_EQ(memory().shownNotes().first(), QString(MemoryStore::maxNoteCharacters, u'a'));
    typeNote(u"Has a dog called Rex"_s);
    typeNote(u"has a DOG, called rex!"_s);
    EXPECT_EQ(memory().shownNotes(), (QStringList{QString(MemoryStore::maxNoteCharacters, u'a'), u"has a DOG, called rex!"_s}));
}

// Memory off shows only the switch and its caption; switching it on shows the notes at once and
// keeps the store's switch in step with the setting.
TEST_F(AbilitiesSettingsViewTest, TheMemorySwitchShowsTheNotesOnlyWhileOn)
{
    auto& memorySwitch = child<QCheckBox>(u"memorySwitch"_s);
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        if (memorySwitch.isChecked() != on)
            memorySwitch.click();
        EXPECT_EQ(state->settings().memoryEnabled(), on);
        EXPECT_EQ(state->memory().isEnabled(), on);
        EXPECT_EQ(shown(u"newMemoryNote"_s), on);
        EXPECT_EQ(shown(u"forgetEverything"_s), on);
    }
}

// An edit never loses a note: a text that would merge it into another note, or leave it empty, is
// refused with a sentence and both notes stay; a note that goes while it is edited keeps the editor
// and its text, and saving keeps that text as a new note.
TEST_F(AbilitiesSettingsViewTest, EditsThatWouldLoseANoteAreRefusedAndAGoneNoteKeepsItsText)
{
    state->settings().setMemoryEnabled(true);
    typeNote(u"Likes green tea"_s);
    typeNote(u"Lives in Bergen"_s);
    const QStringList both{u"Likes green tea"_s, u"Lives in Bergen"_s};

    noteButton(u"Lives in Bergen"_s, u"editMemoryNote"_s)->click();
    MemoryNoteEditor* editor = memory().editor();
    ASSERT_NE(editor, nullptr);
    editor->field().setText(u"likes GREEN tea."_s);
    editor->saveButton().click();
    EXPECT_EQ(memory().editor(), editor) << "the editor stays open with the text";
    EXPECT_EQ(editor->refusal(), u"Another note already says this, so this one was left as it was."_s);
    EXPECT_EQ(notesOnDisk(), both);
    editor->field().setText(u"   "_s);
    EXPECT_FALSE(editor->saveButton().isEnabled());

    // A note saved from a chat meanwhile changes the list; the editor keeps what was typed.
    editor->field().setText(u"Lives in Bergen, Norway"_s);
    state->memory().record(u"Has a cat"_s);
    EXPECT_EQ(memory().editor(), editor);
    EXPECT_EQ(editor->text(), u"Lives in Bergen, Norway"_s);

    // The note being edited is forgotten elsewhere (the model's forget, say).
    state->memory().deleteFact(editor->noteID());
    ASSERT_EQ(memory().editor(), editor);
    EXPECT_TRUE(editor->findChild<QLabel*>(u"memoryNoteGone"_s)->isVisibleTo(editor));
    editor->saveButton().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().editor(), nullptr);
    EXPECT_EQ(notesOnDisk(), (QStringList{u"Likes green tea"_s, u"Has a cat"_s, u"Lives in Bergen, Norway"_s}));

    // Cancel leaves the note as it was.
    noteButton(u"Has a cat"_s, u"editMemoryNote"_s)->click();
    memory().editor()->field().setText(u"Has two cats"_s);
    memory().editor()->cancelButton().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(memory().editor(), nullptr);
    EXPECT_EQ(notesOnDisk(), (QStringList{u"Likes green tea"_s, u"Has a cat"_s, u"Lives in Bergen, Norway"_s}));
}

// A notes file that exists but cannot be read is reported in the pane and never written over by
// adding, editing or forgetting single notes; only Forget Everything replaces it, as it says.
TEST_F(AbilitiesSettingsViewTest, AnUnreadableNotesFileIsReportedAndLeftAlone)
{
    state->settings().setMemoryEnabled(true);
    EXPECT_FALSE(shown(u"memoryUnreadable"_s));
    const QByteArray spoiled = "- caf\xe9 au lait\n";
    {
        QFile file(notesFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(spoiled);
    }
    state->memory().load();
    ASSERT_TRUE(state->memory().loadFailed());
    EXPECT_TRUE(shown(u"memoryUnreadable"_s));
    EXPECT_TRUE(child<QLabel>(u"memoryUnreadable"_s).text().startsWith(u"Lumaret couldn't read its notes file"_s));

    typeNote(u"Takes the ferry to work"_s);
    EXPECT_EQ(memory().shownNotes(), QStringList{u"Takes the ferry to work"_s}) << "the list shows the note";
    noteButton(u"Takes the ferry to work"_s, u"editMemoryNote"_s)->click();
    memory().editor()->field().setText(u"Takes the early ferry to work"_s);
    memory().editor()->saveButton().click();
    EXPECT_EQ(fileBytes(), spoiled);

    memory().forgetEverythingButton().click();
    EXPECT_FALSE(shown(u"memoryUnreadable"_s));
    EXPECT_NE(fileBytes(), spoiled);
    EXPECT_TRUE(notesOnDisk().isEmpty());
}

// A note added while the disk is full stays listed, and the pane says it was not saved and what
// would happen at quit; the next change that reaches the disk saves every note and the words go.
TEST_F(AbilitiesSettingsViewTest, ANoteTheDiskHasNoRoomForIsSaidUntilItIsSaved)
{
    state->settings().setMemoryEnabled(true);
    typeNote(u"Prefers metric units"_s);
    EXPECT_FALSE(shown(u"memoryUnsaved"_s));
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        typeNote(u"Takes the ferry to work"_s);
    }
    EXPECT_EQ(memory().shownNotes(), (QStringList{u"Prefers metric units"_s, u"Takes the ferry to work"_s}));
    EXPECT_EQ(notesOnDisk(), QStringList{u"Prefers metric units"_s});
    ASSERT_TRUE(shown(u"memoryUnsaved"_s));
    const QString said = child<QLabel>(u"memoryUnsaved"_s).text();
    EXPECT_TRUE(said.startsWith(u"Lumaret couldn't save your notes ("_s)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"kept only until Lumaret quits"_s)) << said.toStdString();
    ASSERT_EQ(announced.size(), 1) << "heard once, as it appears";
    EXPECT_EQ(announced.first().first().toString(), said);
    // Another note while the disk is still full: not "Remembered", the same sentence, once.
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        typeNote(u"Cycles on Fridays"_s);
    }
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced.last().first().toString(), child<QLabel>(u"memoryUnsaved"_s).text());

    typeNote(u"Works at the harbour office"_s);
    EXPECT_FALSE(shown(u"memoryUnsaved"_s));
    EXPECT_EQ(notesOnDisk(), memory().shownNotes());
}

// "Forget: …" and Forget Everything on a full disk forget nothing: the notes stay listed and on
// disk, and the pane says (and a screen reader hears, each time, and hears only that) that they
// were not deleted and why, and nothing about notes kept only until quitting. Pressed again with
// room, the deletion goes through, its words are heard, and the sentence goes.
TEST_F(AbilitiesSettingsViewTest, AForgetTheDiskHasNoRoomForKeepsTheNotesAndSaysOnlyThatTheyWereNotDeleted)
{
    const struct {
        const char* name;
        std::function<QAbstractButton*()> button;
        QString notDeleted;  // how the sentence begins
        QString stillThere;  // and how it ends
        QStringList left;    // the notes listed once it went through
        QString done;        // heard then
    } cases[] = {
        {"Forget: a note", [this] { return noteButton(u"Works at the harbour office"_s, u"forgetMemoryNote"_s); },
         u"The note was not deleted: "_s,
         u"It is still on this computer. Free some space or make the folder writable, then delete it again."_s,
         {u"Prefers metric units"_s}, u"Forgot: Works at the harbour office"_s},
        {"Forget Everything", [this] { return &memory().forgetEverythingButton(); }, u"Your notes were not deleted: "_s,
         u"They are still on this computer. Free some space or make the folder writable, then delete them again."_s,
         {}, u"Forgot everything."_s},
    };
    state->settings().setMemoryEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& note : {u"Prefers metric units"_s, u"Works at the harbour office"_s}) {
            if (!memory().shownNotes().contains(note))
                typeNote(note);
        }
        const QStringList both{u"Prefers metric units"_s, u"Works at the harbour office"_s};
        ASSERT_EQ(memory().shownNotes(), both);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            Heard heard;
            {
                const TestSupport::FileSizeLimit fullDisk(0);
                QAbstractButton* button = c.button();
                ASSERT_NE(button, nullptr);
                button->click();
                QCoreApplication::processEvents();
            }
            EXPECT_EQ(memory().shownNotes(), both);
            EXPECT_EQ(notesOnDisk(), both);
            EXPECT_FALSE(shown(u"memoryUnsaved"_s));
            ASSERT_TRUE(shown(u"memoryNotDeleted"_s));
            const QString said = child<QLabel>(u"memoryNotDeleted"_s).text();
            EXPECT_TRUE(said.startsWith(c.notDeleted)) << said.toStdString();
            EXPECT_TRUE(said.endsWith(c.stillThere)) << said.toStdString();
            EXPECT_EQ(heard.said, QStringList{said}) << "what happened, once, and nothing that did not";
        }

        Heard heard;
        c.button()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(memory().shownNotes(), c.left);
        EXPECT_EQ(notesOnDisk(), c.left);
        EXPECT_FALSE(shown(u"memoryNotDeleted"_s));
        EXPECT_EQ(heard.said, QStringList{c.done});
    }
}

// What the button says follows the file manager's answer, which comes later: nothing while it is
// awaited, the failure sentence (shown and heard) when the answer is a failure, and nothing again
// once a later press succeeds.
TEST_F(AbilitiesSettingsViewTest, ShowFileSelectsTheNotesFileOrItsFolderAndSaysWhenItCannot)
{
    state->settings().setMemoryEnabled(true);
    QStringList asked;
    std::function<void(bool)> answer;
    memory().setFileRevealer([&](const QString& path, std::function<void(bool)> done) {
        asked.append(path);
        answer = std::move(done);
    });
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    const QString folder = *state->memory().directory();
    QFile::remove(notesFile());
    memory().showFileButton().click();
    std::exchange(answer, nullptr)(true);
    typeNote(u"Likes long walks"_s);
    announced.clear();  // the note's "Remembered: …"
    memory().showFileButton().click();
    std::exchange(answer, nullptr)(true);
    EXPECT_EQ(asked, (QStringList{folder, notesFile()}));
    EXPECT_FALSE(shown(u"memoryRevealFailed"_s));

    memory().showFileButton().click();
    EXPECT_FALSE(shown(u"memoryRevealFailed"_s)) << "said before the file manager answered";
    EXPECT_EQ(announced.size(), 0);
    std::exchange(answer, nullptr)(false);
    ASSERT_TRUE(shown(u"memoryRevealFailed"_s));
    const QString said = child<QLabel>(u"memoryRevealFailed"_s).text();
    EXPECT_EQ(said, u"The file manager couldn't be opened. The notes file is in "_s + QDir::toNativeSeparators(folder)
                        + u"."_s);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().first().toString(), said);

    memory().showFileButton().click();
    std::exchange(answer, nullptr)(true);
    EXPECT_FALSE(shown(u"memoryRevealFailed"_s));
    EXPECT_EQ(announced.size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Web access and the search key

// The key goes to the keychain only once its search passed: never into the settings and never into
// a log line. The field shows it masked, and the next showing of the pane reads it back.
TEST_F(AbilitiesSettingsViewTest, TheSearchKeyIsKeptInTheKeychainOnlyAndMasked)
{
    const QString key = u"BSA-secret-key-7f3c"_s;
    LogCapture log;
    HeldKeyCheck check(state->web());
    viewModel->setSearchKeyCheck(check.check());
    state->settings().setWebAccessEnabled(true);
    child<QAbstractButton>(u"searchKeyDisclosure"_s).click();
    auto& field = child<QLineEdit>(u"searchKeyField"_s);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_TRUE(shown(u"includedSearchLine"_s));
    EXPECT_TRUE(child<QLabel>(u"includedSearchLine"_s).text().startsWith(u"Search is included: "_s));

    field.setText(u" "_s + key + u"\n"_s);
    Heard heard;
    child<QPushButton>(u"saveSearchKey"_s).click();
    EXPECT_EQ(pane->keyStatus().kind, AbilitiesSettingsView::KeyStatus::Kind::verifying);
    // Busy, it keeps the keyboard and starts no second check.
    EXPECT_TRUE(BusyButton::isBusy(child<QPushButton>(u"saveSearchKey"_s)));
    child<QPushButton>(u"saveSearchKey"_s).click();
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(shown(u"searchKeyProgress"_s));
    EXPECT_EQ(child<QLabel>(u"searchKeyStatus"_s).text(), u"Checking with a real search\u2026"_s);
    check.answer(std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return pane->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; }));

    EXPECT_EQ(pane->keyStatus().kind, AbilitiesSettingsView::KeyStatus::Kind::verified);
    EXPECT_EQ(child<QLabel>(u"searchKeyStatus"_s).text(), u"Working: searches are now unlimited"_s);
    EXPECT_EQ(heard.said, (QStringList{u"Checking with a real search\u2026"_s, u"Working: searches are now unlimited"_s}));
    EXPECT_EQ(state->keychain().read(WebAccessService::searchKeyAccount()), key);
    EXPECT_TRUE(shown(u"ownSearchKeyLine"_s));
    EXPECT_FALSE(shown(u"includedSearchLine"_s));
    EXPECT_EQ(field.text(), u" "_s + key + u"\n"_s) << "the field keeps what was typed";
    EXPECT_FALSE(settingsHold(key));
    EXPECT_FALSE(log.all().contains(key));

    // The next showing reads the stored key back, masked.
    pane->hide();
    field.clear();
    pane->show();
    EXPECT_EQ(field.text(), key);
    EXPECT_EQ(field.displayText().contains(key), false);
    EXPECT_EQ(pane->keyStatus().kind, AbilitiesSettingsView::KeyStatus::Kind::verified);
}

// A refused key ends in its sentence and keeps the stored key; an empty field removes the stored
// key and brings the included-search line back.
TEST_F(AbilitiesSettingsViewTest, ARefusedKeyKeepsTheStoredOneAndAnEmptyFieldRemovesIt)
{
    state->web().setSearchKey(u"stored-key"_s);
    HeldKeyCheck check(state->web());
    viewModel->setSearchKeyCheck(check.check());
    state->settings().setWebAccessEnabled(true);
    pane->loadSearchKeyState();
    auto& field = child<QLineEdit>(u"searchKeyField"_s);
    EXPECT_EQ(field.text(), u"stored-key"_s);

    field.setText(u"refused-key"_s);
    QTest::keyClick(&field, Qt::Key_Return);
    check.answer(u"The search service rejected that key."_s);
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return pane->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; }));
    EXPECT_EQ(pane->keyStatus(), AbilitiesSettingsView::KeyStatus::failed(u"The search service rejected that key."_s));
    EXPECT_EQ(child<QLabel>(u"searchKeyStatus"_s).text(), u"The search service rejected that key."_s);
    EXPECT_EQ(field.text(), u"refused-key"_s);
    EXPECT_EQ(state->keychain().read(WebAccessService::searchKeyAccount()), u"stored-key"_s);

    field.clear();
    child<QPushButton>(u"saveSearchKey"_s).click();
    check.answer(std::nullopt);
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return pane->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; }));
    EXPECT_EQ(pane->keyStatus().kind, AbilitiesSettingsView::KeyStatus::Kind::none);
    EXPECT_FALSE(state->web().hasOwnSearchKey());
    EXPECT_TRUE(shown(u"includedSearchLine"_s));
    EXPECT_FALSE(shown(u"searchKeyStatus"_s));
}

// A key the search took and the keyring would not keep is said as the keyring's failure, and the
// quit would name it, until the pane is shown again with the stored key back in its field.
TEST_F(AbilitiesSettingsViewTest, AKeyTheKeyringRefusedIsSaidAndNamedUntilTheFieldIsReadAgain)
{
    state->settings().setWebAccessEnabled(true);
    viewModel->setSearchKeyCheck([](const QString&, std::stop_token) -> std::optional<QString> {
        throw KeychainError::saveFailed(-1, u"The keyring is locked."_s);
    });
    child<QAbstractButton>(u"searchKeyDisclosure"_s).click();
    auto& field = child<QLineEdit>(u"searchKeyField"_s);
    field.setText(u"BSA-typed"_s);
    pane->saveAndVerifySearchKey();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return pane->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; }));
    EXPECT_EQ(child<QLabel>(u"searchKeyStatus"_s).text(),
              u"The search key could not be saved to the keyring. The keyring is locked. Try again once that is "
              u"fixed."_s);
    EXPECT_EQ(field.text(), u"BSA-typed"_s);
    EXPECT_EQ(state->unsavedAccount().loss(),
              u"The search key could not be saved to the keyring. The keyring is locked. Save it again in Settings, "
              u"or quit and lose it."_s);

    pane->hide();
    pane->show();
    EXPECT_EQ(field.text(), QString());
    EXPECT_TRUE(state->unsavedAccount().isEmpty());
}

// The real check, with no network to reach, fails visibly and stores nothing.
TEST_F(AbilitiesSettingsViewTest, ACheckThatCannotSearchFailsVisiblyAndStoresNothing)
{
    state->settings().setWebAccessEnabled(true);
    viewModel->setSearchKeyCheck([](const QString&, std::stop_token) -> std::optional<QString> {
        return WebAccessError::searchFailed().message();
    });
    child<QLineEdit>(u"searchKeyField"_s).setText(u"some-key"_s);
    pane->saveAndVerifySearchKey();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return pane->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; }));
    EXPECT_EQ(pane->keyStatus(), AbilitiesSettingsView::KeyStatus::failed(u"The search didn't come back."_s));
    EXPECT_FALSE(state->web().hasOwnSearchKey());
}

// The included search is offered only by a build that has the service's address; without it the
// pane says so and points to the user's own key, the one way to search there.
TEST_F(AbilitiesSettingsViewTest, TheSearchOfferSaysWhatThisBuildDoes)
{
    for (const bool hasAddress : {true, false}) {
        SCOPED_TRACE(hasAddress ? "with the search service's address" : "without it");
        open(hasAddress ? QUrl(u"https://search.example"_s) : QUrl());
        state->settings().setWebAccessEnabled(true);
        const QString line = child<QLabel>(u"includedSearchLine"_s).text();
        ASSERT_TRUE(shown(u"includedSearchLine"_s));
        if (hasAddress) {
            EXPECT_TRUE(line.startsWith(u"Search is included: no setup needed. Lumaret comes with 40 searches a day"_s))
                << line.toStdString();
        } else {
            EXPECT_EQ(line, u"This build of Lumaret has no included search service: to search the web, add your own "
                            u"search key below. Reading linked pages works without one."_s);
        }
        EXPECT_EQ(child<QAbstractButton>(u"searchKeyDisclosure"_s).text(),
                  hasAddress ? u"Use your own search key (optional)"_s : u"Use your own search key"_s);
        for (QLabel* label : pane->findChildren<QLabel*>()) {
            if (!hasAddress && label->isVisibleTo(pane.get())) {
                EXPECT_FALSE(label->text().contains(u"included search"_s) && label->text().contains(u"limit"_s))
                    << label->text().toStdString();
            }
        }
    }
}

TEST_F(AbilitiesSettingsViewTest, WithWebAccessOffOnlyTheSwitchAndItsCaptionShow)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        state->settings().setWebAccessEnabled(on);
        EXPECT_EQ(child<QCheckBox>(u"webAccessSwitch"_s).isChecked(), on);
        EXPECT_EQ(shown(u"searchKeyDisclosure"_s), on);
        EXPECT_EQ(shown(u"includedSearchLine"_s), on);
    }
}

// ---------------------------------------------------------------------------------------------
// Screen awareness

// The permission block follows the switch and the flags of this launch; asking turns its body into
// the quit-and-reopen text for the rest of the launch.
TEST_F(AbilitiesSettingsViewTest, TheScreenPermissionBlockWalksFromAskingToReopening)
{
    int relaunches = 0;
    viewModel->setRelaunch([&] { ++relaunches; });
    ScreenGlanceService& glance = state->screenGlance();
    ASSERT_FALSE(glance.canCapture()) << "the offscreen platform cannot capture";

    state->settings().setScreenAwarenessEnabled(false);
    EXPECT_FALSE(shown(u"screenWarning"_s));

    state->settings().setScreenAwarenessEnabled(true);
    ASSERT_TRUE(shown(u"screenWarning"_s));
    EXPECT_EQ(child<QLabel>(u"screenWarningTitle"_s).text(), u"Reading the screen needs an X11 session"_s);
    EXPECT_TRUE(shown(u"allowScreenRecording"_s));
    EXPECT_FALSE(shown(u"quitAndReopen"_s));
    EXPECT_TRUE(child<QLabel>(u"screenWarningText"_s).text().startsWith(u"Lumaret reads the screen only in an X11 session"_s));

    child<QPushButton>(u"allowScreenRecording"_s).click();
    EXPECT_TRUE(glance.hasRequestedThisLaunch());
    EXPECT_FALSE(shown(u"allowScreenRecording"_s));
    EXPECT_TRUE(child<QLabel>(u"screenWarningText"_s).text().startsWith(u"This session still gives Lumaret no screen to read"_s));
    ASSERT_TRUE(shown(u"quitAndReopen"_s));
    EXPECT_FALSE(shown(u"openScreenRecordingSettings"_s)) << "this desktop has no such page";
    child<QPushButton>(u"quitAndReopen"_s).click();
    EXPECT_EQ(relaunches, 1);

    state->settings().setScreenAwarenessEnabled(false);
    EXPECT_FALSE(shown(u"screenWarning"_s));
}

// ---------------------------------------------------------------------------------------------
// The list of abilities

TEST_F(AbilitiesSettingsViewTest, TheAbilityListSaysWhatCanRunNowAndWhy)
{
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    settings.setAbilitiesEnabled(true);
    settings.setMemoryEnabled(false);
    settings.setDesktopActionsEnabled(true);
    AbilityListSection& list = pane->abilityList();
    ASSERT_EQ(list.rows().size(), ToolRegistry::catalogue().size());
    EXPECT_FALSE(list.privateCloudNote().isVisibleTo(pane.get()));

    const auto row = [&](const QString& name) {
        for (const AbilityListSection::Row& r : list.rows()) {
            if (r.name == name)
                return r;
        }
        throw std::logic_error("no row " + name.toStdString());
    };
    EXPECT_FALSE(row(u"remember"_s).ready);
    EXPECT_EQ(row(u"remember"_s).detail, u"Turn on Memory."_s);
    EXPECT_TRUE(row(u"open_link"_s).ready);
    EXPECT_EQ(row(u"open_link"_s).detail, ToolRegistry::toolNamed(u"open_link"_s)->userDescription);
    for (const AITool& tool : ToolRegistry::catalogue())
        EXPECT_EQ(row(tool.name).asksFirst, tool.risk.needsUserApproval()) << tool.name.toStdString();
    EXPECT_EQ(pane->findChildren<QLabel*>(u"asksFirst"_s).size(),
              std::count_if(ToolRegistry::catalogue().cbegin(), ToolRegistry::catalogue().cend(),
                            [](const AITool& tool) { return tool.risk.needsUserApproval(); }));

    // Switching memory on in the pane turns its rows ready at once.
    child<QCheckBox>(u"memorySwitch"_s).click();
    EXPECT_TRUE(row(u"remember"_s).ready);

    // With replies going to the private cloud nothing can run, and every row says why.
    settings.setHostedRelayEncrypted(true);
    settings.setHostedChatEnabled(true);
    ASSERT_TRUE(state->router().usesPrivateCloud());
    EXPECT_TRUE(list.privateCloudNote().isVisibleTo(pane.get()));
    for (const AbilityListSection::Row& r : list.rows()) {
        EXPECT_FALSE(r.ready) << r.name.toStdString();
        EXPECT_EQ(r.detail, AbilityListSection::privateCloudToolsNote());
    }
}

// An ability whose own switch is off says which one to turn on, in the words the pane shows: the
// section's title, and the switch's own text where the reason quotes it.
TEST_F(AbilitiesSettingsViewTest, AnAbilityThatIsOffNamesTheSwitchAsThePaneShowsIt)
{
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    settings.setAbilitiesEnabled(true);
    struct Case {
        QString ability;
        void (SettingsStore::*turn)(bool);
    };
    const QList<Case> cases{
        {u"remember"_s, &SettingsStore::setMemoryEnabled},
        {u"read_web_page"_s, &SettingsStore::setWebAccessEnabled},
        {u"look_at_screen"_s, &SettingsStore::setScreenAwarenessEnabled},
        {u"open_link"_s, &SettingsStore::setDesktopActionsEnabled},
    };
    QStringList shownTexts;
    for (const QLabel* label : pane->findChildren<QLabel*>(u"sectionHeader"_s))
        shownTexts.append(label->text());
    for (const QCheckBox* box : pane->findChildren<QCheckBox*>())
        shownTexts.append(box->text());
    // "Turn on Memory." names a section; "Turn on “…” under Actions." a switch and its section.
    static const QRegularExpression named(u"^Turn on (?:\u201C(.+)\u201D under (.+)|(.+))\\.$"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ability.toStdString());
        for (const Case& other : cases)
            (settings.*other.turn)(&other != &c);
        const std::optional<AITool> tool = ToolRegistry::toolNamed(c.ability);
        ASSERT_TRUE(tool);
        const std::optional<QString> reason = state->tools().unavailableReason(*tool);
        ASSERT_TRUE(reason);
        const QRegularExpressionMatch match = named.match(*reason);
        ASSERT_TRUE(match.hasMatch()) << reason->toStdString();
        for (int part = 1; part <= 3; ++part) {
            const QString name = match.captured(part);
            EXPECT_TRUE(name.isEmpty() || shownTexts.contains(name)) << name.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The settings window

TEST_F(AbilitiesSettingsViewTest, TheAbilitiesTabHoldsThePane)
{
    SettingsView window(*state);
    window.show();
    EXPECT_TRUE(window.isPaneAvailable(int(SettingsTab::abilities)));
    window.viewModel().setSelectedTab(SettingsTab::abilities);
    EXPECT_NE(window.tabs().currentWidget()->findChild<AbilitiesSettingsView*>(), nullptr);
}

}  // namespace
