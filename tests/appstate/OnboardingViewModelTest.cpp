/*
 * Drives OnboardingViewModel over a real application state: the order of the pages, the primary
 * button, the chat shortcut, the search for models on another computer, and the texts. The fixture
 * builds a first start, makes the model over that state and drops the model before the state.
 * ModelListServer plays the other computer on the loopback address; its answers arrive through the
 * event loop, so tests wait with processEventsUntil before they look. Outcomes are read from the
 * settings and from the window calls the fixture records.
 */
#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/ModelServerBrowser.h"
#include "store/InMemoryKeychainService.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "system/GlobalShortcutService.h"
#include "voice/AudioPermissionService.h"

#include <QtTest/QSignalSpy>

#include <atomic>
#include <functional>
#include <future>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::processEventsUntil;
using Page = OnboardingViewModel::Page;
using PrimaryAction = OnboardingViewModel::PrimaryAction;
using Phase = LocalModelService::Phase;

namespace {

// A model server on 127.0.0.1 that lists `models`; with `held`, each answer waits until release().
class ModelListServer {
public:
    explicit ModelListServer(QStringList models, bool held = false) : m_held(held)
    {
        // Puts the answer together by hand: for "alpha" and "beta" it is
        // {"data":[{"id":"alpha"},{"id":"beta"}]}. Names are not escaped, so they must hold no
        // quote or backslash.
        std::string body = R"({"data":[)";
        for (qsizetype i = 0; i < models.size(); ++i) {
            if (i > 0)
                body += ',';
            body += R"({"id":")";
            body += models.at(i).toStdString();
            body += R"("})";
        }
        body += "]}";
        // The handler runs long after the constructor has returned, so it keeps its own copy of
        // the body. It also holds `this`, so the server object must stay where it was built. The
        // route is set before the server starts, so no request can miss it.
        m_http.get("/v1/models", [this, body](const httplib::Request&, httplib::Response& response) {
            // Set before the wait, so a test can tell that a request has come in while its answer
            // is still held back.
            m_arrived = true;
            // Gives up after ten seconds, so a test that never calls release() cannot block the
            // server for good. A test that holds an answer must therefore do its checks within
            // that time.
            if (m_held)
                m_released.wait_for(std::chrono::seconds(10));
            response.set_content(body, "application/json");
        });
        m_http.start();
    }
    // Frees a waiting handler before the members go; otherwise the server could end only after the
    // full wait.
    ~ModelListServer() { release(); }

    // What a user types for this server: "127.0.0.1:<port>".
    QString typedName() const { return u"127.0.0.1:%1"_s.arg(m_http.baseUrl().port()); }
    QString baseURL() const { return m_http.baseUrl().toString() + u"/v1"_s; }
    bool arrived() const { return m_arrived; }
    void release()
    {
        // A promise may be set only once, and a second set_value() throws. exchange() returns the
        // old value, so only the first caller sets it, and the destructor may call this again
        // after a test did.
        if (!m_releasedOnce.exchange(true))
            m_release.set_value();
    }

private:
    bool m_held;
    // Written by the server's handler and read by the waiting test, which may be on different
    // threads.
    std::atomic<bool> m_arrived = false;
    std::promise<void> m_release;
    // Made from m_release, so it must be declared after it. Once released it stays ready, and
    // later requests are answered without a wait.
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_releasedOnce = false;
    // Declared last and so destroyed first: its handler uses the members above.
    TestSupport::LoopbackHttpServer m_http;
};

// A first start (onboarding not complete) of a test-host state with its keychain in memory, and
// the onboarding model over it.
class OnboardingViewModelTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        build(std::move(deps));
        // Needs the finished state, so it comes after build().
        model = std::make_unique<OnboardingViewModel>(*state);
    }
    void TearDown() override
    {
        // The model works on the state, so it must go before the base class ends the state.
        model.reset();
        AppStateFixture::TearDown();
    }

    SettingsStore& settings() { return state->settings(); }
    // A new first start: fresh settings and a new state and model.
    void restart()
    {
        // The new repository must be in place before SetUp() builds the state from it, and after
        // the old state is gone. googletest still calls TearDown() once more at the end of the
        // test, which ends the last state.
        TearDown();
        defaults = std::make_shared<InMemorySettingsRepository>();
        windows.calls.clear();
        SetUp();
    }
    // Calls the registered handler directly, so no system-wide hot key is needed.
    void pressChatShortcut() { state->shortcuts().onChatToggle()(); }
    void waitForProbe()
    {
        // Idle counts as not finished, just like searching, so this returns only on an outcome,
        // whether a list or a failure. A timeout fails the test, but the assertion leaves only
        // this helper and the caller runs on.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto kind = model->browser().state().kind;
            return kind != ModelServerBrowser::State::Kind::searching && kind != ModelServerBrowser::State::Kind::idle;
        }));
    }
    // Relies on the test host's permission service granting each request while no requester has
    // been set.
    void grantBothPermissions()
    {
        state->permissions().requestMicrophone();
        state->permissions().requestSpeechRecognition();
    }

    std::unique_ptr<OnboardingViewModel> model;
};

TEST_F(OnboardingViewModelTest, EveryPageMovesOneStepForwardAndBackAndNamesItsPrimaryButton)
{
    // One row for each page, in order. The last two columns differ only on the voice page, where
    // the button turns from skipping to continuing once both permissions are granted.
    struct Case {
        Page page;
        std::optional<Page> next;  // after next(); nothing: unchanged
        std::optional<Page> back;  // after back(); nothing: unchanged
        PrimaryAction primaryWithoutVoice;
        PrimaryAction primaryWithVoice;
    };
    const Case cases[] = {
        {Page::welcome, Page::positionAndShortcut, std::nullopt, PrimaryAction::continueOn, PrimaryAction::continueOn},
        {Page::positionAndShortcut, Page::voicePermissions, Page::welcome, PrimaryAction::continueOn,
         PrimaryAction::continueOn},
        {Page::voicePermissions, Page::aiProvider, Page::positionAndShortcut, PrimaryAction::skipForNow,
         PrimaryAction::continueOn},
        {Page::aiProvider, Page::privacy, Page::voicePermissions, PrimaryAction::continueOn, PrimaryAction::continueOn},
        {Page::privacy, Page::finish, Page::aiProvider, PrimaryAction::continueOn, PrimaryAction::continueOn},
        {Page::finish, std::nullopt, Page::privacy, PrimaryAction::startChatting, PrimaryAction::startChatting},
    };
    // A page added without a row here would otherwise go untested.
    ASSERT_EQ(OnboardingViewModel::allPages().size(), std::size(cases));
    EXPECT_EQ(model->page(), Page::welcome);

    QSignalSpy pageChanges(model.get(), &OnboardingViewModel::pageChanged);
    // The round without permissions has to come first, because nothing here takes them back once
    // they are granted.
    for (bool granted : {false, true}) {
        if (granted)
            grantBothPermissions();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << int(c.page) << (granted ? " granted" : " not granted"));
            model->setPage(c.page);
            EXPECT_EQ(model->primaryAction(), granted ? c.primaryWithVoice : c.primaryWithoutVoice);
            // setPage() may itself have notified, so the spy is emptied to count only the step
            // that follows.
            pageChanges.clear();
            model->next();
            // On the finish page `next` is empty, so the expected page is the same one and the
            // count below is 0.
            EXPECT_EQ(model->page(), c.next.value_or(c.page));
            EXPECT_EQ(pageChanges.count(), c.next ? 1 : 0);  // no notification without a change

            model->setPage(c.page);
            pageChanges.clear();
            model->back();
            EXPECT_EQ(model->page(), c.back.value_or(c.page));
            EXPECT_EQ(pageChanges.count(), c.back ? 1 : 0);
        }
    }
}

TEST_F(OnboardingViewModelTest, TheVoicePagesButtonFollowsThePermissionsWithoutLeavingThePage)
{
    model->setPage(Page::voicePermissions);
    EXPECT_EQ(model->primaryAction(), PrimaryAction::skipForNow);
    state->permissions().requestMicrophone();
    EXPECT_EQ(model->primaryAction(), PrimaryAction::skipForNow);  // one of two is not enough
    state->permissions().requestSpeechRecognition();
    EXPECT_EQ(model->primaryAction(), PrimaryAction::continueOn);
    EXPECT_EQ(model->page(), Page::voicePermissions);

    // A refusal from the system leaves it at "Skip for now", which moves on all the same.
    AudioPermissionService& permissions = state->permissions();
    // From here on the system says no. Asking again turns the microphone, granted above, into
    // denied, so the button falls back although speech recognition is still granted.
    permissions.setRequester([](AudioPermissionService::Permission) { return false; });
    permissions.requestMicrophone();
    EXPECT_EQ(permissions.microphone(), PermissionState::denied);
    EXPECT_EQ(model->primaryAction(), PrimaryAction::skipForNow);
    model->performPrimaryAction();
    EXPECT_EQ(model->page(), Page::aiProvider);
}

// Every way through onboarding, from the first page to "Start Chatting": what the user does on the
// model page and the settings written at the end.
TEST_F(OnboardingViewModelTest, EachPathEndsWithTheSettingsItChose)
{
    // Nothing: the setting keeps the value it had before onboarding.
    struct Expected {
        // An empty value is replaced below by what the setting held when the path began.
        std::optional<QString> baseURL;
        std::optional<QString> model;
        std::optional<QString> providerName;
        bool hostedChatEnabled;
        QString finishTitle;
    };
    struct Case {
        const char* name;
        // Acts on the model page; returns what the settings must hold at the end.
        std::function<Expected(ModelListServer&)> onModelPage;
    };
    // The actions capture `this` and not the state or the model, because restart() replaces both
    // before each case and a reference taken here would dangle.
    const Case cases[] = {
        {"this computer: the local set-up, ready before the end",
         [this](ModelListServer&) {
             // Taken when the action runs, so it belongs to the state of this turn.
             LocalModelService& local = state->localModel();
             local.startSetup();
             // With no runtime installed and no verified download configured, the setup ends
             // with a sentence; a runtime that is ready is used.
             EXPECT_TRUE(processEventsUntil([&] { return local.phase().kind == Phase::Kind::failed; }));
             EXPECT_FALSE(local.phase().message.isEmpty());
             // Puts the service into the ready phase by hand, so the path can go on without a
             // runtime or a download.
             local.setPhase(Phase::ready(u"llama3.2:3b"_s));
             // Finishing points the settings at it, as the setup does.
             return Expected{local.chatBaseURL(), u"llama3.2:3b"_s, u"Local model (this computer)"_s, true,
                             u"You're all set"_s};
         }},
        {"another computer: the first model it lists",
         [this](ModelListServer& server) {
             // The search alone stores the address, the model and the provider name; the server
             // lists "alpha" first, so that one is used.
             model->setOtherComputerApp(ModelServerApp::lmStudio);
             model->setOtherComputerName(server.typedName());
             model->findModels();
             waitForProbe();
             // The chosen server answers: the page says so, whatever the runtime here is doing.
             return Expected{server.baseURL(), u"alpha"_s, u"LM Studio on "_s + server.typedName(), false,
                             u"You're all set"_s};
         }},
        {"own service: set before onboarding and left as it was",
         [this](ModelListServer&) {
             // These values must come through the remaining pages unchanged. The address is not
             // the local runtime's, so the finish page says all is set although no local model is.
             settings().setBaseURLString(u"https://api.example.com/v1"_s);
             settings().setModel(u"their-model"_s);
             settings().setProviderName(u"Example"_s);
             return Expected{u"https://api.example.com/v1"_s, u"their-model"_s, u"Example"_s, true,
                             u"You're all set"_s};
         }},
        {"skip: nothing chosen", [](ModelListServer&) {
             // With no choice made the settings keep their old values, and the title says that
             // something is missing.
             return Expected{{}, {}, {}, true, u"One thing left"_s};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ModelListServer server({u"alpha"_s, u"beta"_s});
        EXPECT_TRUE(state->showOnboarding());
        // Read before the first step, so these are the values that a path without a choice must
        // leave in place.
        const QString baseURLBefore = settings().baseURLString();
        const QString modelBefore = settings().model();
        const QString providerBefore = settings().providerName();

        // Welcome, the shortcut page, the voice page (skipped), the model page.
        model->performPrimaryAction();
        model->performPrimaryAction();
        // Confirms that no permission was carried over from an earlier case, so this step really
        // is the skip.
        ASSERT_EQ(model->primaryAction(), PrimaryAction::skipForNow);
        model->performPrimaryAction();
        ASSERT_EQ(model->page(), Page::aiProvider);
        const Expected expected = c.onModelPage(server);
        // From the model page to the privacy page, and with the next call to the finish page.
        model->performPrimaryAction();
        model->performPrimaryAction();
        ASSERT_EQ(model->page(), Page::finish);
        // Built from the live phase and the chosen source, so it shows whether the choice made on
        // the model page counts as an answer.
        EXPECT_EQ(OnboardingViewModel::finishTitle(state->localModel().phase(), model->answersWithoutLocalRuntime()),
                  expected.finishTitle);
        ASSERT_EQ(model->primaryAction(), PrimaryAction::startChatting);
        model->performPrimaryAction();

        EXPECT_TRUE(settings().onboardingComplete());
        // Asks the repository under the store's key, so a value held only in memory would not
        // pass.
        EXPECT_TRUE(defaults->boolValue(u"onboardingComplete"_s, false));
        EXPECT_FALSE(state->showOnboarding());
        EXPECT_EQ(settings().baseURLString(), expected.baseURL.value_or(baseURLBefore));
        EXPECT_EQ(settings().model(), expected.model.value_or(modelBefore));
        EXPECT_EQ(settings().providerName(), expected.providerName.value_or(providerBefore));
        // Of the four paths only the one to another computer ends with this off.
        EXPECT_EQ(settings().hostedChatEnabled(), expected.hostedChatEnabled);
        EXPECT_TRUE(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s));
    }
}

TEST_F(OnboardingViewModelTest, TheChatShortcutProvesItselfOnItsPageAndBringsOnboardingBackElsewhere)
{
    // Counts notifications: the second press finds the test already passed and must not announce
    // it again.
    QSignalSpy passed(model.get(), &OnboardingViewModel::shortcutTestPassedChanged);
    model->setPage(Page::positionAndShortcut);
    // Empties what the set-up recorded, so the check below sees only the two presses.
    windows.calls.clear();
    pressChatShortcut();
    pressChatShortcut();
    EXPECT_TRUE(model->shortcutTestPassed());
    EXPECT_EQ(passed.count(), 1);
    EXPECT_TRUE(windows.calls.isEmpty()) << windows.calls.join(u", "_s).toStdString();

    // Elsewhere the press brings the onboarding window forward; the result stays.
    model->next();
    pressChatShortcut();
    EXPECT_TRUE(windows.calls.contains(u"makeOnboardingWindowKeyAndOrderFront"_s));
    // contains() on a string list compares whole entries, so "makeMainWindowKeyAndOrderFront"
    // would not count as "makeMainWindow" here.
    EXPECT_FALSE(windows.calls.contains(u"makeMainWindow"_s));
    model->back();
    EXPECT_TRUE(model->shortcutTestPassed());

    // After finishing, the same key shows or hides the main window.
    model->setPage(Page::finish);
    model->finish();
    // Takes the model away, so what follows is the state's own answer to the key.
    model.reset();
    windows.calls.clear();
    pressChatShortcut();
    // Finishing has already brought the main window to the front, so the first press hides the
    // application and the second shows it again.
    EXPECT_TRUE(windows.calls.contains(u"hideApplication"_s)) << windows.calls.join(u", "_s).toStdString();
    windows.calls.clear();
    pressChatShortcut();
    EXPECT_TRUE(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s)) << windows.calls.join(u", "_s).toStdString();
    EXPECT_FALSE(windows.calls.contains(u"makeOnboardingWindowKeyAndOrderFront"_s));
}

TEST_F(OnboardingViewModelTest, AHotKeyPressAfterTheModelIsGoneDoesNothing)
{
    // The state and its shortcut handler live on. The handler must notice that the model is gone,
    // and must not open a window although onboarding is not complete.
    model.reset();
    windows.calls.clear();
    pressChatShortcut();
    EXPECT_TRUE(windows.calls.isEmpty());
}

TEST_F(OnboardingViewModelTest, FindingModelsNeedsAnAddressAndUsesTheFirstModel)
{
    // An empty name changes only the hint.
    model->setChosenRemoteModel(u"kept"_s);
    model->setOtherComputerApp(ModelServerApp::other);
    // Blanks and a tab count as no name, so the search must not start and the earlier choice must
    // stay.
    model->setOtherComputerName(u" \t "_s);
    EXPECT_FALSE(model->canFindModels());
    model->findModels();
    EXPECT_EQ(model->browser().appHint(), u"the model app"_s);
    EXPECT_EQ(model->browser().state().kind, ModelServerBrowser::State::Kind::idle);
    EXPECT_EQ(model->chosenRemoteModel(), u"kept"_s);
    const QString addressBefore = settings().baseURLString();
    // With no address typed there is nothing to pair the model with, so the pick is ignored.
    model->useChosenServer(u"anything"_s);
    EXPECT_EQ(settings().baseURLString(), addressBefore);
    EXPECT_EQ(model->chosenRemoteModel(), u"kept"_s);

    // Three models: the first is used; picking the second rewrites the model.
    ModelListServer server({u"one"_s, u"three"_s, u"two"_s});
    model->setOtherComputerName(server.typedName());
    EXPECT_TRUE(model->canFindModels());
    model->findModels();
    EXPECT_FALSE(model->chosenRemoteModel().has_value());  // cleared when the search starts
    EXPECT_FALSE(model->canFindModels());                  // not while it runs
    waitForProbe();
    EXPECT_EQ(model->chosenRemoteModel(), u"one"_s);
    EXPECT_EQ(settings().model(), u"one"_s);
    // The same app has two names: "Something else" in the stored provider name and "the model app"
    // in the hint.
    EXPECT_EQ(settings().providerName(), u"Something else on "_s + server.typedName());
    EXPECT_EQ(settings().baseURLString(), u"http://%1/v1"_s.arg(server.typedName()));
    model->useChosenServer(u"three"_s);
    EXPECT_EQ(model->chosenRemoteModel(), u"three"_s);
    EXPECT_EQ(settings().model(), u"three"_s);

    // The provider name keeps the name as typed, spaces and all.
    model->setOtherComputerApp(ModelServerApp::ollama);
    // The trailing space must not spoil the address, as the search still succeeds, yet it must
    // appear in the provider name.
    model->setOtherComputerName(server.typedName() + u" "_s);
    model->findModels();
    EXPECT_EQ(model->browser().appHint(), u"Ollama"_s);
    waitForProbe();
    EXPECT_EQ(settings().providerName(), u"Ollama on "_s + server.typedName() + u" "_s);
}

TEST_F(OnboardingViewModelTest, AFailedProbeChangesNoSetting)
{
    settings().setModel(u"before"_s);
    // Not blank, so a search may start, but it can reach no server and ends as failed.
    model->setOtherComputerName(u"http://"_s);  // a scheme and no host
    model->findModels();
    waitForProbe();
    EXPECT_EQ(model->browser().state().kind, ModelServerBrowser::State::Kind::failed);
    EXPECT_EQ(settings().model(), u"before"_s);
    EXPECT_FALSE(model->chosenRemoteModel().has_value());
}

// A probe's outcome that arrives after the user moved on to another computer must not pair that
// computer's address with the first computer's model.
TEST_F(OnboardingViewModelTest, AStaleProbeResultStoresNothing)
{
    struct Case {
        const char* name;
        bool secondSearch;  // the user pressed "Find Models" again for the second computer
    };
    for (const Case c : {Case{"a newer search ends first", true}, Case{"the name changed without a search", false}}) {
        SCOPED_TRACE(c.name);
        restart();
        // Held, so its answer comes only when the test releases it; the other server answers at
        // once.
        ModelListServer slow({u"slow-model"_s}, true);
        ModelListServer quick({u"quick-model"_s});

        model->setOtherComputerName(slow.typedName());
        model->findModels();
        // The request must be at the slow server before the name changes, or no late answer would
        // be on its way.
        ASSERT_TRUE(processEventsUntil([&] { return slow.arrived(); }));
        model->setOtherComputerName(quick.typedName());
        if (c.secondSearch) {
            model->findModels();
            // Waits for the stored setting and not for the browser's list, because the setting is
            // what the late answer could overwrite.
            ASSERT_TRUE(processEventsUntil([&] { return settings().model() == u"quick-model"_s; }));
        }
        // In the second case nothing has been stored yet, so these are still the values of a first
        // start.
        const QString storedAddress = settings().baseURLString();
        const QString storedModel = settings().model();

        // The first computer answers last: its list shows, but nothing is stored from it.
        slow.release();
        // The late list does replace the one shown, even after the newer search. That gives a
        // definite sign that the answer has been taken in.
        ASSERT_TRUE(processEventsUntil([&] {
            return model->browser().state() == ModelServerBrowser::State::found({u"slow-model"_s});
        }));
        // One more round, so that work queued by the late answer runs before the checks that
        // nothing was stored.
        QCoreApplication::processEvents();
        EXPECT_EQ(settings().baseURLString(), storedAddress);
        EXPECT_EQ(settings().model(), storedModel);
        // The newer search's choice stays; without one, the choice that was cleared when the first
        // search started stays empty.
        EXPECT_EQ(model->chosenRemoteModel(), c.secondSearch ? std::optional(u"quick-model"_s) : std::nullopt);

        // Nor can its list be picked from for the computer typed now.
        EXPECT_FALSE(model->listMatchesTypedAddress());
        model->useChosenServer(u"slow-model"_s);
        EXPECT_EQ(settings().model(), storedModel);
        if (c.secondSearch) {
            // Address and model must come from the same computer, here the quick one.
            EXPECT_EQ(settings().baseURLString(), quick.baseURL());
        }
    }
}

TEST_F(OnboardingViewModelTest, TheFinishPageSaysWhereTheModelStands)
{
    // This sentence and the next end with a space because the base sentence follows directly.
    const QString noModel = u"No model is set up yet, so Lumaret cannot answer questions. Open Settings \u2192 AI to set up "
                            u"the free local model, or add your own AI service. "_s;
    const QString downloading = u"The model is still downloading. Lumaret can answer as soon as it finishes, and the "
                                u"sidebar shows how it is going. "_s;
    // The phase, the title and the sentence before the base sentence.
    const std::pair<Phase, std::pair<QString, QString>> cases[] = {
        {Phase::ready(u"llama3.2:3b"_s), {u"You're all set"_s, {}}},
        {Phase{Phase::Kind::downloadingRuntime, 5, {}, {}}, {u"Still downloading"_s, downloading}},
        {Phase{Phase::Kind::downloadingModel, 40, {}, {}}, {u"Still downloading"_s, downloading}},
        {Phase::of(Phase::Kind::startingRuntime), {u"Still downloading"_s, downloading}},
        {Phase{Phase::Kind::failed, 0, {}, u"It broke."_s}, {u"One thing left"_s, noModel}},
        {Phase::of(Phase::Kind::unknown), {u"One thing left"_s, noModel}},
        {Phase::of(Phase::Kind::notSetUp), {u"One thing left"_s, noModel}},
    };
    // The preset's name says command, but the text must name the key as Ctrl.
    const QString ready = u"Lumaret opens in its own window. Press Ctrl+Shift+Space or click its icon in your "
                          u"desktop's panel whenever you need it."_s;
    for (const auto& [phase, expected] : cases) {
        SCOPED_TRACE(int(phase.kind));
        EXPECT_EQ(OnboardingViewModel::finishTitle(phase, false), expected.first);
        EXPECT_EQ(OnboardingViewModel::afterSetupMessage(phase, ShortcutPreset::commandShiftSpace, false),
                  expected.second + ready);
        EXPECT_EQ(OnboardingViewModel::afterSetupMessage(phase, ShortcutPreset::disabled, false),
                  expected.second + u"Lumaret opens in its own window. Click its icon in your desktop's panel "
                                    u"whenever you need it."_s);
        // A model chosen elsewhere answers whatever the runtime here is doing.
        EXPECT_EQ(OnboardingViewModel::finishTitle(phase, true), u"You're all set"_s);
        // No sentence comes before the base sentence, not even for a failed phase.
        EXPECT_EQ(OnboardingViewModel::afterSetupMessage(phase, ShortcutPreset::commandShiftSpace, true), ready);
    }
}

// Which chosen sources answer without the runtime this computer sets up.
TEST_F(OnboardingViewModelTest, AModelChosenElsewhereAnswersWithoutTheLocalRuntime)
{
    struct Case {
        const char* name;
        ChatSource source;
        QString baseURL;
        bool elsewhere;
    };
    // Source and address decide together. The same kind of source on this computer answers by
    // itself at port 1234 but not at localhost:11434, where the runtime listens. A cloud model
    // reached through that address needs the runtime as well.
    const Case cases[] = {
        {"another computer", ChatSource::network(u"studio"_s, u"alpha"_s), u"http://studio.local:1234/v1"_s, true},
        {"own service", ChatSource::customCloud(u"example.com"_s), u"https://api.example.com/v1"_s, true},
        {"another server on this computer", ChatSource::thisMac(u"alpha"_s), u"http://127.0.0.1:1234/v1"_s, true},
        {"the runtime's own address", ChatSource::thisMac(u"llama3.2:3b"_s), u"http://localhost:11434/v1"_s, false},
        {"a cloud model through the runtime", ChatSource::ollamaCloud(u"big:cloud"_s), u"http://localhost:11434/v1"_s,
         false},
        {"the private cloud", ChatSource::zaravelCloud(), u"http://localhost:11434/v1"_s, false},
        {"nothing chosen", ChatSource::notConfigured(), u"http://localhost:11434/v1"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnboardingViewModel::answersWithoutLocalRuntime(c.source, c.baseURL), c.elsewhere) << c.name;
}

TEST_F(OnboardingViewModelTest, TheSetUpCardNamesTheModelSuggestedForThisComputer)
{
    constexpr quint64 gib = 1ULL << 30;
    // Memory and processor are passed in, so the result does not depend on the computer that runs
    // the test.
    struct Case {
        quint64 memory;
        bool appleSilicon;
        const char* text;
    };
    // In these rows memory alone does not bring a larger model: 64 GiB without Apple silicon gets
    // the 3b model, while 16 GiB with it gets the 7b one. At 8 GiB with Apple silicon the
    // suggestion is the 3b model again.
    const Case cases[] = {
        {64 * gib, false, "llama3.2:3b, sized for this computer, from Ollama's library, about 2.0 GB"},
        {6 * gib, false, "llama3.2:1b, sized for this computer, from Ollama's library, about 1.3 GB"},
        {32 * gib, true, "qwen2.5:14b, sized for this computer, from Ollama's library, about 9.0 GB"},
        {16 * gib, true, "qwen2.5:7b, sized for this computer, from Ollama's library, about 4.7 GB"},
        {8 * gib, true, "llama3.2:3b, sized for this computer, from Ollama's library, about 2.0 GB"},
    };
    for (const Case& c : cases) {
        const QString description = OnboardingViewModel::localSetupDescription(
            c.memory, c.appleSilicon, LocalModelService::RuntimeOffer::download);
        EXPECT_EQ(description,
                  u"One click: downloads "_s + QString::fromUtf8(c.text)
                      + u". It also installs Ollama, the small free program that runs the model. Your conversations "
                        u"with it stay on this computer."_s);
    }
    // Sizes count in units of 2^30 bytes and lose the fraction: 4.7 * 1073741824 is 5046586572.8,
    // which becomes 5046586572.
    EXPECT_EQ(OnboardingViewModel::suggestedModelSize(u"qwen2.5:7b"_s), qint64(4.7 * double(gib)));
    // A model that is not in the table is taken to need 5 * 2^30 bytes.
    EXPECT_EQ(OnboardingViewModel::suggestedModelSize(u"mystery"_s), qint64(5 * gib));
}

// The card says before the click what this build will do: install the runtime only with its
// verified download, use one this computer has, or ask for one first.
TEST_F(OnboardingViewModelTest, TheSetUpCardSaysHowTheBuildComesByTheRuntime)
{
    using Offer = LocalModelService::RuntimeOffer;
    // What the suggestion gives for 64 GiB without Apple silicon, the values passed in the loop
    // below, so only the words around it change with the offer.
    const QString download = u"llama3.2:3b, sized for this computer, from Ollama's library, about 2.0 GB"_s;
    const QString stays = u"Your conversations with it stay on this computer."_s;
    const std::pair<Offer, QString> cases[] = {
        {Offer::download, u"One click: downloads "_s + download
                              + u". It also installs Ollama, the small free program that runs the model. "_s + stays},
        {Offer::installed,
         u"One click: downloads "_s + download + u", and runs it with the Ollama already on this computer. "_s + stays},
        {Offer::none, u"Needs Ollama, the small free program that runs the model, which this build of Lumaret can't "
                      u"install: install or start it first. Then one click downloads "_s
                          + download + u". "_s + stays},
    };
    for (const auto& [offer, text] : cases)
        EXPECT_EQ(OnboardingViewModel::localSetupDescription(64ULL << 30, false, offer), text);
}

TEST_F(OnboardingViewModelTest, TheLocalSetUpIsRefusedWithASentenceAndIgnoredWhileItRuns)
{
    LocalModelService& local = state->localModel();
    // Sets a running download by hand. Starting again must leave this phase alone, so that a
    // second click does not begin a second set-up.
    local.setPhase(Phase{Phase::Kind::downloadingModel, 10, {}, {}});
    local.startSetup();
    EXPECT_EQ(local.phase().kind, Phase::Kind::downloadingModel);
    // Back to a phase from which a start is accepted. No runtime can be found or installed here,
    // so it ends as failed, with a message for the user.
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    local.startSetup();
    ASSERT_TRUE(processEventsUntil([&] { return local.phase().kind == Phase::Kind::failed; }));
    EXPECT_FALSE(local.phase().message.isEmpty());
}

}  // namespace
