#include "OnboardingViewFixture.h"

#include "app/ChatMessage.h"
#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "chat/ChatViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "system/GlobalShortcutService.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/onboarding/OnboardingFinishPage.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingOtherComputerSection.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/onboarding/OnboardingShortcutPage.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/OnboardingVoicePage.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/BusyButton.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "voice/AudioPermissionService.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;
using Page = OnboardingViewModel::Page;
using Phase = LocalModelService::Phase;

namespace {

// Every text a user can read in `widget` and its visible children: labels and buttons.
QStringList visibleTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            texts.append(label->text());
    for (const QPushButton* button : widget.findChildren<QPushButton*>())
        if (button->isVisibleTo(&widget) && !button->text().isEmpty())
            texts.append(button->text());
    return texts;
}

QPushButton* buttonTitled(const QWidget& widget, const QString& title)
{
    for (QPushButton* button : widget.findChildren<QPushButton*>())
        if (button->text() == title && button->isVisibleTo(&widget))
            return button;
    return nullptr;
}

using OnboardingViewTest = TestSupport::OnboardingViewFixture;

// From the welcome to a chat that answers, with a model server on another address.
TEST_F(OnboardingViewTest, WalksToTheEndWithAModelOnAnotherComputerAndLandsInAChatThatAnswers)
{
    FakeModelServer server;
    server.script(FakeModelServer::Endpoint::modelList,
                  FakeModelServer::Reply::whole(200, R"({"data":[{"id":"garden-7b"},{"id":"tiny"}]})"));
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::sse({FakeModelServer::openAIText("Basil "),
                                               FakeModelServer::openAIText("likes sun."),
                                               FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    server.start();
    const QString typed = u"127.0.0.1:%1"_s.arg(server.port());

    EXPECT_EQ(view->size(), QSize(640, 600));
    EXPECT_TRUE(visibleTexts(*page()).contains(u"Welcome to Lumaret"_s));
    EXPECT_FALSE(view->navigationBar()->backButton()->isVisibleTo(view.get()));
    QTest::mouseClick(primary(), Qt::LeftButton);

    // The shortcut page: the hourglass until the hot key is pressed here.
    ASSERT_NE(qobject_cast<OnboardingShortcutPage*>(page()), nullptr);
    EXPECT_NE(page()->findChild<QWidget*>(u"shortcutWaiting"_s), nullptr);
    state->shortcuts().onChatToggle()();
    settle();
    EXPECT_TRUE(visibleTexts(*page()).contains(u"It works!"_s));
    QTest::mouseClick(primary(), Qt::LeftButton);

    // The voice page is skipped.
    ASSERT_NE(qobject_cast<OnboardingVoicePage*>(page()), nullptr);
    EXPECT_EQ(primary()->text(), u"Skip for now"_s);
    QTest::mouseClick(primary(), Qt::LeftButton);

    // The model page: open the other-computer row, say it runs LM Studio, type the address, find.
    auto* modelPage = qobject_cast<OnboardingModelPage*>(page());
    ASSERT_NE(modelPage, nullptr);
    QTest::mouseClick(modelPage->otherComputerRow()->header(), Qt::LeftButton);
    EXPECT_TRUE(view->showOtherComputer());
    EXPECT_TRUE(model->networkBrowser().isBrowsing());
    auto* section = modelPage->findChild<OnboardingOtherComputerSection*>();
    ASSERT_NE(section, nullptr);
    section->appPicker()->setCurrentIndex(1);
    EXPECT_EQ(model->otherComputerApp(), ModelServerApp::lmStudio);
    EXPECT_FALSE(section->findButton()->isEnabled());
    QTest::keyClicks(section->nameField(), typed);
    ASSERT_TRUE(section->findButton()->isEnabled());
    QTest::mouseClick(section->findButton(), Qt::LeftButton);
    // The list arrives from the server's thread; the section shows it once it has been laid out.
    ASSERT_TRUE(processEventsUntil([&] {
        return section->findChild<QWidget*>(u"usingModel"_s) != nullptr
               && visibleTexts(*section).contains(u"Using garden-7b"_s);
    }));
    EXPECT_TRUE(visibleTexts(*section).contains(u"Found 2 models. Pick one:"_s));
    EXPECT_TRUE(visibleTexts(*section).contains(u"Using garden-7b"_s));
    QTest::mouseClick(primary(), Qt::LeftButton);
    EXPECT_FALSE(model->networkBrowser().isBrowsing());  // leaving the page ends the search

    // Privacy, then the finish page: the chosen server answers, though no local model is set up.
    EXPECT_TRUE(visibleTexts(*page()).contains(u"Your data"_s));
    QTest::mouseClick(primary(), Qt::LeftButton);
    auto* finish = qobject_cast<OnboardingFinishPage*>(page());
    ASSERT_NE(finish, nullptr);
    EXPECT_NE(state->localModel().phase().kind, Phase::Kind::ready);
    EXPECT_EQ(finish->titleLabel()->text(), u"You're all set"_s);
    EXPECT_FALSE(finish->messageLabel()->text().contains(u"No model is set up yet"_s));
    EXPECT_EQ(primary()->text(), u"Start Chatting"_s);
    QTest::mouseClick(primary(), Qt::LeftButton);

    EXPECT_TRUE(state->settings().onboardingComplete());
    EXPECT_EQ(state->settings().baseURLString(), server.baseURL());
    EXPECT_EQ(state->settings().model(), u"garden-7b"_s);
    EXPECT_EQ(state->settings().providerName(), u"LM Studio on "_s + typed);
    ASSERT_TRUE(port.hasMainWindow());
    auto* panel = port.mainWindow()->findChild<ChatPanelView*>();
    ASSERT_NE(panel, nullptr);

    ComposerTextView* text = panel->composer()->textView();
    text->setFocus();
    QTest::keyClicks(text, u"What does basil need?"_s);
    QTest::keyClick(text, Qt::Key_Return);
    ChatViewModel* chat = state->chatViewModel();
    ASSERT_TRUE(processEventsUntil([&] { return !chat->isResponding() && chat->messages().size() == 2; }));
    EXPECT_EQ(chat->messages().last()->content(), u"Basil likes sun."_s);
    ASSERT_EQ(server.requests("/v1/chat/completions").size(), 1u);
    EXPECT_NE(server.requests("/v1/chat/completions").front().body.find("garden-7b"), std::string::npos);
}

TEST_F(OnboardingViewTest, TheBarShowsBackExceptOnTheFirstPageAndNamesThePrimaryAction)
{
    const std::pair<Page, const char*> cases[] = {
        {Page::welcome, "Continue"},           {Page::positionAndShortcut, "Continue"},
        {Page::voicePermissions, "Skip for now"}, {Page::aiProvider, "Continue"},
        {Page::privacy, "Continue"},           {Page::finish, "Start Chatting"},
    };
    for (const auto& [target, title] : cases) {
        SCOPED_TRACE(title);
        model->setPage(target);
        EXPECT_EQ(primary()->text(), QString::fromUtf8(title));
        EXPECT_EQ(view->navigationBar()->backButton()->isVisibleTo(view.get()), target != Page::welcome);
        EXPECT_TRUE(primary()->isEnabled());
    }
    model->setPage(Page::privacy);
    QTest::mouseClick(view->navigationBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(model->page(), Page::aiProvider);

    // The voice page's button follows the permissions without leaving the page (answered here, not
    // by this computer's sound server).
    state->permissions().setReader([] {
        return AudioPermissionService::Reading{PermissionState::notDetermined, PermissionState::notDetermined, false,
                                               false};
    });
    state->permissions().refresh();
    state->permissions().setReader({});
    state->permissions().setRequester([](AudioPermissionService::Permission) { return true; });
    model->setPage(Page::voicePermissions);
    state->permissions().requestMicrophone();
    EXPECT_EQ(primary()->text(), u"Skip for now"_s);
    state->permissions().requestSpeechRecognition();
    EXPECT_EQ(primary()->text(), u"Continue"_s);
}

TEST_F(OnboardingViewTest, TheVoicePageShowsEachPermissionAndWhatHappensNext)
{
    using Reading = AudioPermissionService::Reading;
    using PS = PermissionState;
    struct Case {
        const char* name;
        Reading reading;
        QStringList shown;
        QStringList hidden;
        const char* footer;
    };
    const QString micNote = u"Push to talk stays off until this is allowed. Replies spoken aloud still work."_s;
    const QString speechNote = u"Without this your computer can hear you but cannot turn it into text, so push to talk "
                               u"stays off."_s;
    const QString askFooter =
        u"Lumaret checks for a microphone and the speech model when you click Allow. Nothing is requested without "
        u"you clicking Allow above."_s;
    const Case cases[] = {
        {"both not determined", {PS::notDetermined, PS::notDetermined, false, false}, {u"Allow…"_s},
         {u"Allowed"_s, micNote, speechNote, u"Check Again"_s}, "ask"},
        {"both granted", {PS::granted, PS::granted, false, false}, {u"Allowed"_s},
         {u"Allow…"_s, micNote, speechNote}, "ask"},
        {"microphone denied", {PS::denied, PS::notDetermined, false, false},
         {u"Denied"_s, u"Open Sound Settings"_s, micNote, u"Allow…"_s, u"Check Again"_s}, {speechNote}, "refused"},
        {"microphone restricted", {PS::notDetermined, PS::denied, true, false},
         {u"Blocked by this computer's settings"_s, micNote, speechNote}, {u"Check Again"_s}, "blocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->permissions().setReader([reading = c.reading] { return reading; });
        state->permissions().refresh();
        model->setPage(Page::welcome);
        model->setPage(Page::voicePermissions);
        settle();
        const QStringList texts = visibleTexts(*page());
        for (const QString& text : c.shown)
            EXPECT_TRUE(texts.contains(text)) << text.toStdString();
        for (const QString& text : c.hidden)
            EXPECT_FALSE(texts.contains(text)) << text.toStdString();
        const std::string footer = c.footer;
        const QString expected = footer == "ask"       ? askFooter
                                 : footer == "blocked" ? OnboardingVoicePage::footerText(true, true)
                                                       : OnboardingVoicePage::footerText(false, true);
        auto* label = page()->findChild<QLabel*>(u"voiceFooter"_s);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), expected);
    }

    // "Open System Settings" asks for the row's own pane; "Allow…" asks the system and the row follows.
    state->permissions().setReader({});
    QStringList anchors;
    QObject::connect(&state->permissions(), &AudioPermissionService::privacySettingsRequested, view.get(),
            [&](const QString& anchor) { anchors.append(anchor); });
    state->permissions().setRequester([](AudioPermissionService::Permission p) {
        return p == AudioPermissionService::Permission::microphone;
    });
    state->permissions().setReader([] { return Reading{PS::notDetermined, PS::denied, false, false}; });
    state->permissions().refresh();
    settle();
    QTest::mouseClick(buttonTitled(*page(), u"Open Sound Settings"_s), Qt::LeftButton);
    EXPECT_EQ(anchors, QStringList{u"Privacy_SpeechRecognition"_s});
    state->permissions().setReader({});
    QTest::mouseClick(buttonTitled(*page(), u"Allow…"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->permissions().microphone(), PS::granted);
    EXPECT_TRUE(visibleTexts(*page()).contains(u"Allowed"_s));
}

// With no input device and no speech model, "Allow…" looks and finds nothing to allow: the row says
// what is missing and what to do, rather than nothing changing on screen.
TEST_F(OnboardingViewTest, AllowWithNothingToAllowSaysWhatIsMissing)
{
    using PS = PermissionState;
    state->permissions().setReader(
        [] { return AudioPermissionService::Reading{PS::notDetermined, PS::notDetermined, false, false}; });
    state->permissions().refresh();
    model->setPage(Page::welcome);
    model->setPage(Page::voicePermissions);
    settle();
    EXPECT_FALSE(visibleTexts(*page()).contains(OnboardingVoicePage::microphoneMissingText()));

    // The rows are built afresh on each change: the buttons are looked up each time.
    const auto allows = [&] {
        QList<QPushButton*> found;
        for (QPushButton* button : page()->findChildren<QPushButton*>())
            if (button->text() == u"Allow…"_s && button->isVisible())
                found.append(button);
        return found;
    };
    ASSERT_EQ(allows().size(), 2);
    QTest::mouseClick(allows().at(0), Qt::LeftButton);
    settle();
    EXPECT_TRUE(visibleTexts(*page()).contains(OnboardingVoicePage::microphoneMissingText()));
    EXPECT_FALSE(visibleTexts(*page()).contains(OnboardingVoicePage::speechModelMissingText()));
    EXPECT_TRUE(visibleTexts(*page()).contains(u"Allow…"_s));

    ASSERT_EQ(allows().size(), 2);
    QTest::mouseClick(allows().at(1), Qt::LeftButton);
    settle();
    EXPECT_TRUE(visibleTexts(*page()).contains(OnboardingVoicePage::speechModelMissingText()));

    // Once a microphone is there, the note goes with the button.
    state->permissions().setReader(
        [] { return AudioPermissionService::Reading{PS::granted, PS::notDetermined, false, false}; });
    state->permissions().refresh();
    settle();
    EXPECT_FALSE(visibleTexts(*page()).contains(OnboardingVoicePage::microphoneMissingText()));
}

TEST_F(OnboardingViewTest, TheLocalAICardFollowsTheRuntimesPhase)
{
    model->setPage(Page::aiProvider);
    LocalModelService& local = state->localModel();
    struct Case {
        Phase phase;
        QStringList shown;
        bool offersButton;
    };
    const Case cases[] = {
        {Phase::of(Phase::Kind::unknown), {u"Set Up Free Local AI"_s}, true},
        {Phase::of(Phase::Kind::notSetUp), {u"Set Up Free Local AI"_s}, true},
        {Phase{Phase::Kind::downloadingRuntime, 0, {}, {}}, {u"Downloading runtime (0%)…"_s}, false},
        {Phase{Phase::Kind::downloadingModel, 40, {}, {}}, {u"Downloading model (40%)…"_s}, false},
        {Phase::of(Phase::Kind::startingRuntime), {u"Starting local AI…"_s}, false},
        {Phase::ready(u"qwen2.5:7b"_s), {u"Free local AI ready: Qwen 2.5"_s}, false},
        {Phase{Phase::Kind::failed, 0, {}, u"The disk is full."_s}, {u"The disk is full."_s, u"Retry"_s}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.first().toStdString());
        local.setPhase(c.phase);
        settle();
        QWidget* card = page()->findChild<QWidget*>(u"localAICard"_s);
        ASSERT_NE(card, nullptr);
        const QStringList texts = visibleTexts(*card);
        for (const QString& text : c.shown)
            EXPECT_TRUE(texts.contains(text)) << texts.join(u" | "_s).toStdString();
        EXPECT_EQ(card->findChild<QPushButton*>(u"localSetUp"_s) != nullptr, c.offersButton);
    }

    // The set-up button starts the setup; with no runtime installed and no verified download
    // configured it ends with its sentence, and Retry shows.
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    settle();
    QWidget* card = page()->findChild<QWidget*>(u"localAICard"_s);
    auto* description = card->findChild<QLabel*>(u"localSetUpDescription"_s);
    ASSERT_NE(description, nullptr);
    // Before the click, the card says that this build can't install the runtime.
    EXPECT_TRUE(description->text().startsWith(u"Needs Ollama, the small free program that runs the model, which "
                                                u"this build of Lumaret can't install: install or start it first. "
                                                u"Then one click downloads llama3.2:"_s))
        << description->text().toStdString();
    QTest::mouseClick(card->findChild<QPushButton*>(u"localSetUp"_s), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return local.phase().kind == Phase::Kind::failed; }));
    settle();
    EXPECT_TRUE(visibleTexts(*card).contains(local.phase().message));
    EXPECT_TRUE(visibleTexts(*card).contains(u"Retry"_s));
}

// A short line of the local AI card stays on one line in the window's wide card, and wraps only in
// a card too narrow for it.
TEST_F(OnboardingViewTest, TheLocalAICardsShortLinesWrapOnlyWhenTheCardIsNarrow)
{
    struct Case {
        const char* name;
        Phase phase;
    };
    const Case cases[] = {
        {"downloading", Phase{Phase::Kind::downloadingModel, 80, {}, {}}},
        {"starting", Phase::of(Phase::Kind::startingRuntime)},
        {"ready", Phase::ready(u"llama3.2:3b"_s)},
    };
    // The text label of the card, the number of lines it shows, and whether its text is wider than
    // the label.
    struct Shown {
        QString text;
        int lines = 0;
        bool tooWide = false;
    };
    const auto shownLines = [](const QWidget& card) {
        for (const QLabel* label : card.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&card) || label->text().isEmpty())
                continue;
            const QFontMetrics metrics(label->font());
            return Shown{label->text(), label->height() / metrics.lineSpacing(),
                         metrics.horizontalAdvance(label->text()) > label->contentsRect().width()};
        }
        return Shown{};
    };
    model->setPage(Page::aiProvider);
    LocalModelService& local = state->localModel();
    QWidget narrowHost;
    auto* narrowLayout = new QVBoxLayout(&narrowHost);
    auto* narrowPage = new OnboardingModelPage(*model, false, {});
    narrowLayout->addWidget(narrowPage);
    narrowHost.resize(130, 900);
    narrowHost.show();
    int wrapped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        local.setPhase(c.phase);
        settle();
        QWidget* card = page()->findChild<QWidget*>(u"localAICard"_s);
        ASSERT_NE(card, nullptr);
        const Shown wide = shownLines(*card);
        ASSERT_FALSE(wide.text.isEmpty());
        EXPECT_EQ(wide.lines, 1) << wide.text.toStdString() << " in a card " << card->width() << " wide";

        QWidget* narrowCard = narrowPage->findChild<QWidget*>(u"localAICard"_s);
        ASSERT_NE(narrowCard, nullptr);
        const Shown narrow = shownLines(*narrowCard);
        EXPECT_EQ(narrow.text, wide.text);
        if (narrow.tooWide) {
            ++wrapped;
            EXPECT_GE(narrow.lines, 2) << "in a card " << narrowCard->width() << " wide";
        }
    }
    EXPECT_GE(wrapped, 2) << "the narrow card is too wide to show wrapping";
}

TEST_F(OnboardingViewTest, FoundComputersAreOfferedAndTheChosenOneIsMarked)
{
    model->setPage(Page::aiProvider);
    auto* modelPage = qobject_cast<OnboardingModelPage*>(page());
    ASSERT_NE(modelPage, nullptr);
    modelPage->otherComputerRow()->setExpanded(true);
    ASSERT_TRUE(model->networkBrowser().isBrowsing());
    auto* section = modelPage->findChild<OnboardingOtherComputerSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(processEventsUntil(
        [&] { return visibleTexts(*section).contains(u"Looking for computers on your network…"_s); }));

    // The service is announced under a name unlike its computer's host name.
    const QString announced = u"B\u00fcro Rechner (J\u00fcrgen\u2019s)"_s;
    discovery->resolutions[announced] = ServiceResolution{u"Buero-Rechner.local"_s, {u"10.0.0.7"_s}, 22};
    const std::shared_ptr<FakeServiceBrowserBackend::Record> ssh = discovery->latest(u"_ssh._tcp"_s);
    ASSERT_NE(ssh, nullptr);
    ssh->reportResults({ServiceBrowseResult{true, announced, u"_ssh._tcp"_s, u"local."_s, u"eth0"_s}});
    ASSERT_TRUE(processEventsUntil([&] { return model->networkBrowser().computers().size() == 1; }));
    const QString host = model->networkBrowser().computers().first().hostname;
    EXPECT_EQ(host, u"Buero-Rechner.local"_s);
    EXPECT_TRUE(processEventsUntil([&] { return visibleTexts(*section).contains(u"Computers on your network"_s); }));
    const auto marked = [&] {
        QWidget* row = section->findChild<QWidget*>(u"computer:"_s + host);
        return row && row->findChild<QLabel*>(u"symbol:checkmark.circle.fill"_s) != nullptr;
    };
    model->setOtherComputerName(u"Buero-Rechner-2.local"_s);
    settle();
    EXPECT_FALSE(marked()) << "another computer's name";

    // A click on the computer puts its host name in the field and asks it for models. The probe is
    // looked at before the event loop runs: its answer (no such name here) may come at once.
    QTest::mouseClick(section->findChild<QPushButton*>(u"computer:"_s + host), Qt::LeftButton);
    EXPECT_EQ(model->browser().state().kind, ModelServerBrowser::State::Kind::searching);
    // Find Models is busy while the search runs (it ignores presses) and stays enabled, so the
    // keyboard is not pushed off it.
    EXPECT_TRUE(BusyButton::isBusy(*section->findButton()));
    EXPECT_TRUE(section->findButton()->isEnabled());
    settle();
    EXPECT_EQ(model->otherComputerName(), host);
    EXPECT_EQ(section->nameField()->text(), host);
    EXPECT_TRUE(marked());

    // Only spaces in the name keep Find Models disabled.
    ASSERT_TRUE(processEventsUntil([&] { return model->browser().state().kind != ModelServerBrowser::State::Kind::searching; }));
    section->nameField()->clear();
    QTest::keyClicks(section->nameField(), u"   "_s);
    EXPECT_FALSE(section->findButton()->isEnabled());

    // Collapsing the row ends the search.
    modelPage->otherComputerRow()->setExpanded(false);
    EXPECT_FALSE(model->networkBrowser().isBrowsing());
}

// A computer named in other letters than ASCII is listed in those letters, and the computer the
// user chose is marked, and said to be chosen, however its name was written: from its row, or typed
// in another letter case, without ".local", with a port, as an address, or in the IDNA form. A name
// that differs only by its marks is another computer's.
TEST_F(OnboardingViewTest, AComputerNamedInOtherLettersIsShownInThemAndMarkedHoweverItWasChosen)
{
    model->setPage(Page::aiProvider);
    auto* modelPage = qobject_cast<OnboardingModelPage*>(page());
    ASSERT_NE(modelPage, nullptr);
    modelPage->otherComputerRow()->setExpanded(true);
    auto* section = modelPage->findChild<OnboardingOtherComputerSection*>();
    ASSERT_NE(section, nullptr);
    const QString type = NetworkComputerBrowser::serviceTypes().first();
    discovery->resolutions[u"B\u00fcr\u00f6 PC"_s] = ServiceResolution{u"b\u00fcr\u00f6-pc.local"_s, {u"10.0.0.6"_s}, 22};
    discovery->resolutions[u"Studio"_s] = ServiceResolution{u"studio.local"_s, {u"10.0.0.7"_s}, 22};
    const std::shared_ptr<FakeServiceBrowserBackend::Record> browser = discovery->latest(type);
    ASSERT_NE(browser, nullptr);
    browser->reportResults(
        {{true, u"B\u00fcr\u00f6 PC"_s, type, u"local."_s, u"eth0"_s}, {true, u"Studio"_s, type, u"local."_s, u"eth0"_s}});
    ASSERT_TRUE(processEventsUntil([&] { return model->networkBrowser().computers().size() == 2; }));
    const auto row = [&](const QString& host) {
        // Rows of an earlier list go with a deferred delete; only the current rows are looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return section->findChild<QPushButton*>(u"computer:"_s + host);
    };
    const auto marked = [](const QPushButton* button) {
        return button && button->findChild<QLabel*>(u"symbol:checkmark.circle.fill"_s) != nullptr;
    };
    ASSERT_NE(row(u"b\u00fcr\u00f6-pc.local"_s), nullptr);
    // The rows' widgets exist before they show: the layout shows them with a queued call.
    EXPECT_TRUE(processEventsUntil([&] { return visibleTexts(*section).contains(u"B\u00fcr\u00f6 PC"_s); }));

    const struct {
        const char* name;
        QString chosen;
        bool marked;
    } cases[] = {
        {"its row", u""_s, true},
        {"typed without .local", u"b\u00fcr\u00f6-pc"_s, true},
        {"typed in another letter case", u"B\u00fcr\u00f6-PC.local"_s, true},
        {"typed in capitals", u"B\u00dcR\u00d6-PC.LOCAL"_s, true},
        {"typed with a port", u"b\u00fcr\u00f6-pc:11434"_s, true},
        {"typed as an address", u"http://B\u00fcr\u00f6-PC.local:11434"_s, true},
        {"typed in IDNA form", u"xn--br-pc-kua4b.local"_s, true},
        {"typed in IDNA form, in capitals", u"XN--BR-PC-KUA4B"_s, true},
        {"a name without its marks", u"buro-pc"_s, false},
        {"a name without its marks, with .local", u"buro-pc.local"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chosen.isEmpty())
            QTest::mouseClick(row(u"b\u00fcr\u00f6-pc.local"_s), Qt::LeftButton);
        else
            model->setOtherComputerName(c.chosen);
        settle();
        const QPushButton* chosen = row(u"b\u00fcr\u00f6-pc.local"_s);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(marked(chosen), c.marked);
        EXPECT_EQ(chosen->accessibleName(), c.marked ? u"B\u00fcr\u00f6 PC, chosen"_s : u"B\u00fcr\u00f6 PC"_s);
        EXPECT_FALSE(marked(row(u"studio.local"_s)));
        EXPECT_EQ(row(u"studio.local"_s)->accessibleName(), u"Studio"_s);
    }
}

TEST_F(OnboardingViewTest, AModelListFromAnEarlierAddressIsNotOfferedForTheNameTypedNow)
{
    FakeModelServer server;
    server.script(FakeModelServer::Endpoint::modelList,
                  FakeModelServer::Reply::whole(200, R"({"data":[{"id":"only"}]})"));
    server.start();
    model->setPage(Page::aiProvider);
    view->findChild<ExpandableRow*>()->setExpanded(true);
    auto* section = view->findChild<OnboardingOtherComputerSection*>();
    ASSERT_NE(section, nullptr);
    model->setOtherComputerName(u"127.0.0.1:%1"_s.arg(server.port()));
    model->findModels();
    // The list's widgets exist before they show: the layout shows them with a queued call.
    ASSERT_TRUE(processEventsUntil([&] { return visibleTexts(*section).contains(u"Found 1 model. Pick one:"_s); }));
    EXPECT_NE(section->modelPicker(), nullptr);

    model->setOtherComputerName(u"another-computer"_s);
    settle();
    EXPECT_EQ(section->modelPicker(), nullptr);
    EXPECT_FALSE(visibleTexts(*section).contains(u"Found 1 model. Pick one:"_s));
    EXPECT_EQ(OnboardingOtherComputerSection::foundText(3), u"Found 3 models. Pick one:"_s);
}

// A chat shortcut that another application holds does nothing when pressed: the page does not ask
// for it, but says once what the General pane says, naming the key, and offers the test again once
// a free one is picked.
TEST_F(OnboardingViewTest, AChatShortcutThatCouldNotBeRegisteredIsNotAdvertised)
{
    QStringList taken{u"chat"_s};
    state->shortcuts().setRegistrar([&taken](const QString& name, ShortcutPreset) { return !taken.contains(name); });
    state->settings().setChatShortcut(ShortcutPreset::optionSpace);
    state->applyShortcuts();
    model->setPage(Page::positionAndShortcut);
    settle();

    const QString refused =
        u"The chat shortcut, Alt+Space, could not be registered. Another app or your desktop may already use it."_s;
    QStringList texts = visibleTexts(*page());
    EXPECT_EQ(texts.filter(u"could not be registered"_s),
              QStringList{refused + u" Choose a different shortcut in Settings → General."_s})
        << "said once, with the key and what to do";
    EXPECT_TRUE(texts.filter(u"Try it now"_s).isEmpty()) << "nothing to try";
    EXPECT_TRUE(texts.filter(u"both shortcuts"_s).isEmpty());
    EXPECT_EQ(page()->findChild<QWidget*>(u"shortcutWaiting"_s), nullptr) << "nothing to wait for";

    // A free shortcut is offered again as soon as it is registered.
    taken.clear();
    state->settings().setChatShortcut(ShortcutPreset::controlSpace);
    state->applyShortcuts();
    settle();
    texts = visibleTexts(*page());
    EXPECT_TRUE(texts.contains(u"Try it now: press Ctrl+Space"_s));
    EXPECT_TRUE(texts.filter(u"could not be registered"_s).isEmpty());
    EXPECT_TRUE(texts.contains(u"You can change this shortcut later in Settings → General."_s));
    EXPECT_NE(page()->findChild<QWidget*>(u"shortcutWaiting"_s), nullptr);
}

TEST_F(OnboardingViewTest, ThePagesFollowTheShortcutAndTheRuntimeAsTheyChange)
{
    state->settings().setChatShortcut(ShortcutPreset::optionSpace);
    model->setPage(Page::positionAndShortcut);
    EXPECT_TRUE(visibleTexts(*page()).contains(u"Try it now: press Alt+Space"_s));
    state->shortcuts().onChatToggle()();
    state->settings().setChatShortcut(ShortcutPreset::controlSpace);
    settle();
    const QStringList texts = visibleTexts(*page());
    EXPECT_TRUE(texts.contains(u"Try it now: press Ctrl+Space"_s));
    EXPECT_TRUE(texts.contains(OnboardingShortcutPage::keyboardRowText(u"Ctrl+Space"_s, false)));
    EXPECT_TRUE(texts.contains(u"It works!"_s));  // a result already shown stays

    // Leaving and coming back still shows it passed.
    model->next();
    model->back();
    settle();
    EXPECT_TRUE(visibleTexts(*page()).contains(u"It works!"_s));

    // A download that finishes while the finish page is shown turns its title and message.
    state->localModel().setPhase(Phase{Phase::Kind::downloadingModel, 70, {}, {}});
    model->setPage(Page::finish);
    auto* finish = qobject_cast<OnboardingFinishPage*>(page());
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->titleLabel()->text(), u"Still downloading"_s);
    state->localModel().setPhase(Phase::ready(u"llama3.2:3b"_s));
    EXPECT_EQ(finish->titleLabel()->text(), u"You're all set"_s);
    EXPECT_EQ(finish->messageLabel()->text(),
              u"Lumaret opens in its own window. Press Ctrl+Space or click its icon in your desktop's panel whenever you "
                u"need it."_s);

    // Without a local model, a model chosen on another computer makes the assistant ready too.
    state->localModel().setPhase(Phase::of(Phase::Kind::notSetUp));
    EXPECT_EQ(finish->titleLabel()->text(), u"One thing left"_s);
    state->settings().setBaseURLString(u"http://192.168.1.20:1234/v1"_s);
    state->settings().setModel(u"alpha"_s);
    EXPECT_EQ(finish->titleLabel()->text(), u"You're all set"_s);
    EXPECT_EQ(finish->messageLabel()->text(),
              u"Lumaret opens in its own window. Press Ctrl+Space or click its icon in your desktop's panel whenever you "
              u"need it."_s);
}

// Return presses the primary button of every page from wherever the keyboard is on it, as a dialog's
// default button; a push button the user moved to (Back) answers for itself.
TEST_F(OnboardingViewTest, ReturnPressesThePrimaryButtonOfEveryPageOrTheFocusedButton)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == view.get() ? focus : view.get(), key, modifiers);
        settle();
    };
    const std::pair<Page, Page> forward[] = {
        {Page::welcome, Page::positionAndShortcut}, {Page::positionAndShortcut, Page::voicePermissions},
        {Page::voicePermissions, Page::aiProvider},  {Page::aiProvider, Page::privacy},
        {Page::privacy, Page::finish},
    };
    for (const auto& [from, to] : forward) {
        SCOPED_TRACE(int(from));
        model->setPage(from);
        settle();
        press(Qt::Key_Return);
        EXPECT_EQ(model->page(), to);
    }

    // The number pad's Enter is Return too.
    model->setPage(Page::welcome);
    settle();
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(model->page(), Page::positionAndShortcut);

    // Back, reached with the keyboard, goes back.
    model->setPage(Page::privacy);
    settle();
    view->navigationBar()->backButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(model->page(), Page::aiProvider);

    // On the last page Return starts chatting.
    primary()->setFocus(Qt::TabFocusReason);
    model->setPage(Page::finish);
    settle();
    press(Qt::Key_Return);
    EXPECT_TRUE(state->settings().onboardingComplete());
}

// The focused primary button shows a ring that stands out on its fill: the pictures of the button
// with and without the focus differ inside its edge, all around.
TEST_F(OnboardingViewTest, TheFocusedPrimaryButtonShowsARing)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    QPushButton* button = primary();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    button->clearFocus();
    ASSERT_FALSE(button->hasFocus());
    const QImage plain = button->grab().toImage();
    ASSERT_EQ(focused.size(), plain.size());

    // Pixels two or more in from the edge whose colour changed clearly.
    const int inset = int(2 * button->devicePixelRatio());
    int changed = 0;
    for (int y = inset; y < plain.height() - inset; ++y) {
        for (int x = inset; x < plain.width() - inset; ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            const int difference = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                             std::abs(a.blue() - b.blue())});
            changed += difference >= 48 ? 1 : 0;
        }
    }
    EXPECT_GE(changed, plain.width() + plain.height()) << "a ring too faint to see";
}

// The window opens with the keyboard on its primary button and the ring drawn from the first frame,
// before any key is pressed; a page that replaces the one with the keyboard hands it back there.
TEST_F(OnboardingViewTest, OpensWithTheFocusRingOnThePrimaryButton)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), primary())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    EXPECT_TRUE(primary()->hasFocus());
    EXPECT_TRUE(view->testAttribute(Qt::WA_KeyboardFocusChange)) << "focus rings wait for a Tab";

    // The keyboard on a control of the page; the page goes.
    state->permissions().setReader([] {
        return AudioPermissionService::Reading{PermissionState::notDetermined, PermissionState::notDetermined, false,
                                               false};
    });
    state->permissions().refresh();
    model->setPage(Page::voicePermissions);
    settle();
    QPushButton* allow = buttonTitled(*page(), u"Allow…"_s);
    ASSERT_NE(allow, nullptr);
    allow->setFocus(Qt::TabFocusReason);
    model->setPage(Page::aiProvider);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), primary());
}

// On every page Tab stops only at controls the user can see: each stop is shown, lies in the
// window with an area, and looks different while it has the keyboard.
TEST_F(OnboardingViewTest, EveryTabStopIsAVisibleControlThatShowsTheKeyboard)
{
    // The voice page with both of its Allow buttons.
    state->permissions().setReader([] {
        return AudioPermissionService::Reading{PermissionState::notDetermined, PermissionState::notDetermined, false,
                                               false};
    });
    state->permissions().refresh();
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    for (const Page shown : OnboardingViewModel::allPages()) {
        SCOPED_TRACE(int(shown));
        model->setPage(shown);
        settle();
        primary()->setFocus(Qt::TabFocusReason);
        settle();
        QWidget* const first = QApplication::focusWidget();
        ASSERT_EQ(first, primary());
        QList<QWidget*> stops{first};
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            if (now == first)
                break;
            ASSERT_FALSE(stops.contains(now)) << "the chain returns to " << now->metaObject()->className();
            stops.append(now);
        }
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops.at(i);
            const std::string name = std::string(stop->metaObject()->className()) + " " +
                                     stop->objectName().toStdString() + " " +
                                     stop->accessibleName().toStdString();
            stop->setFocus(Qt::TabFocusReason);
            settle();
            const QRect inWindow(stop->mapTo(view.get(), QPoint(0, 0)), stop->size());
            EXPECT_TRUE(stop->isVisibleTo(view.get())) << name;
            EXPECT_FALSE(inWindow.intersected(view->rect()).isEmpty()) << name << ": no area in the window";
            if (stops.size() < 2)
                continue;
            const QImage focused = stop->grab().toImage();
            stops.at((i + 1) % stops.size())->setFocus(Qt::TabFocusReason);
            settle();
            const QImage plain = stop->grab().toImage();
            EXPECT_NE(focused, plain) << name << ": shows nothing while it has the keyboard";
        }
    }
}

// On every page Tab goes in reading order: down the page, left to right along a line, then to the
// bar at the bottom; parts a page makes later (an opened row's content) take their place too.
TEST_F(OnboardingViewTest, TabFollowsTheReadingOrderOfEveryPage)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    for (const Page shown : OnboardingViewModel::allPages()) {
        SCOPED_TRACE(int(shown));
        model->setPage(shown);
        settle();
        // The model page's row for another computer, opened: its content is made now.
        for (auto* row : page()->findChildren<ExpandableRow*>())
            row->setExpanded(true);
        settle();
        primary()->setFocus(Qt::TabFocusReason);
        settle();
        QList<QWidget*> stops;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            stops.append(now);
            if (now == primary())
                break;
        }
        for (qsizetype i = 1; i < stops.size(); ++i) {
            const QRect before(stops.at(i - 1)->mapTo(view.get(), QPoint(0, 0)), stops.at(i - 1)->size());
            const QRect after(stops.at(i)->mapTo(view.get(), QPoint(0, 0)), stops.at(i)->size());
            const bool besideToTheRight =
                after.left() >= before.right() && after.top() < before.bottom() && after.bottom() > before.top();
            EXPECT_TRUE(after.top() >= before.bottom() - 2 || besideToTheRight)
                << stops.at(i)->metaObject()->className() << " " << stops.at(i)->accessibleName().toStdString()
                << " comes after " << stops.at(i - 1)->metaObject()->className() << " "
                << stops.at(i - 1)->accessibleName().toStdString();
        }
    }
}

TEST_F(OnboardingViewTest, AnOverlongPageScrollsWhileTheBarStays)
{
    model->setPage(Page::privacy);
    settle();
    const QRect barBefore = view->navigationBar()->geometry();
    EXPECT_LE(view->navigationBar()->geometry().bottom(), view->height());
    model->setPage(Page::voicePermissions);
    settle();
    EXPECT_EQ(view->navigationBar()->geometry(), barBefore);
}

}  // namespace

namespace {

// What the screen reader was told, in order, since the spy was made.
QStringList announcedBy(const QSignalSpy& spy)
{
    QStringList said;
    for (const QList<QVariant>& call : spy)
        said.append(call.constFirst().toString());
    return said;
}

}  // namespace

// The keyboard stays on the bar's button as the pages change: each page's title and text are said
// when Continue or Back brings it, once.
TEST_F(OnboardingViewTest, ContinueAndBackSayTheTitleAndTextOfThePageTheyBring)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    settle();
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    QTest::keyClick(primary(), Qt::Key_Return);
    ASSERT_EQ(model->page(), Page::positionAndShortcut);
    const QStringList page2 = announcedBy(said);
    ASSERT_EQ(page2.size(), 1);
    EXPECT_TRUE(page2.constFirst().startsWith(u"Always within reach. Lumaret works like any other app. "_s))
        << page2.constFirst().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), primary());

    said.clear();
    QPushButton* back = view->navigationBar()->findChild<QPushButton*>(u"onboardingBack"_s);
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Space);
    ASSERT_EQ(model->page(), Page::welcome);
    EXPECT_EQ(announcedBy(said),
              QStringList{u"Welcome to Lumaret. A private chat that stays on your computer, a click away in your "
                          u"desktop's panel. Ask anything, talk instead of typing, or hand it a document. Page 1 of 6."_s});

    // Every later page has a heading to say (and, where the button holding the keyboard is renamed
    // with the page, its new name after it).
    for (const Page shown : {Page::voicePermissions, Page::aiProvider, Page::privacy, Page::finish}) {
        SCOPED_TRACE(int(shown));
        said.clear();
        model->setPage(shown);
        settle();
        const QStringList heard = announcedBy(said);
        ASSERT_GE(heard.size(), 1);
        EXPECT_TRUE(heard.constFirst().contains(u". "_s)) << heard.constFirst().toStdString();
        EXPECT_LE(heard.size(), 2);
    }
}

// A page that comes is heard with its text: its title and subtitle, then what the page says under
// them, in the order it stands (the shortcut page's four lines and its try-it line, the privacy
// page's statements, the voice page's explanation and its two permissions). What a control says for
// itself (the Allow buttons) is left to the control.
TEST_F(OnboardingViewTest, APageIsHeardWithItsTextInOrderWhenItComes)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    settle();
    struct Case {
        const char* name;
        Page page;
        QStringList inOrder;
        QStringList notSaid;
    };
    const QString shortcut = OnboardingShortcutPage::keyboardRowText(u"Ctrl+Shift+Space"_s, false);
    const Case cases[] = {
        {"the shortcut page", Page::positionAndShortcut,
         {u"Always within reach. Lumaret works like any other app."_s,
          u"Ctrl+Shift+S shows your past chats beside the one you are in."_s,
          u"Close the window and Lumaret keeps running, so a reply still arrives. Click its icon in the tray to come back."_s,
          u"Right-click its ghost icon in the tray for the menu. You can hide the icon in Settings."_s, shortcut,
          u"You can change this shortcut later in Settings → General."_s},
         {}},
        {"the voice page", Page::voicePermissions,
         {u"Talk instead of type. Voice is optional. You can skip this and set it up later."_s,
          u"Hold the microphone button"_s, u"Microphone"_s, u"Speech recognition"_s},
         {}},
        {"the privacy page", Page::privacy,
         {u"Your data. What stays on this computer, and what leaves it."_s,
          u"Your conversation history is saved on this computer, not on our servers."_s,
          u"A chat goes only to the AI that answers it"_s, u"Ghost mode"_s,
          u"No continuous listening. The microphone is on only while you use voice input."_s,
          u"Never watches your screen or clipboard on its own."_s,
          u"Delete conversations, memory and settings any time in Settings → Privacy."_s},
         {}},
        {"the model page", Page::aiProvider,
         {u"Give it a brain. Lumaret needs an AI model to think with."_s,
          u"You can change any of this later in Settings."_s},
         {u"Use a model on another computer"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setPage(Page::welcome);
        settle();
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        model->setPage(c.page);
        settle();
        const QStringList heard = announcedBy(said);
        ASSERT_FALSE(heard.isEmpty());
        const QString& spoken = heard.constFirst();
        EXPECT_TRUE(spoken.startsWith(c.inOrder.constFirst())) << spoken.toStdString();
        qsizetype from = 0;
        for (const QString& text : c.inOrder) {
            const qsizetype at = spoken.indexOf(text, from);
            EXPECT_GE(at, from) << "missing or out of order: " << text.toStdString() << "\nin: " << spoken.toStdString();
            if (at >= 0)
                from = at + text.size();
            EXPECT_EQ(spoken.count(text), 1) << text.toStdString();
        }
        for (const QString& text : c.notSaid)
            EXPECT_FALSE(spoken.contains(text)) << text.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), primary()) << "the keyboard stays on the bar's button";
    }
}

// The primary button, holding the keyboard, renamed in place is said by its new name after the
// page's heading; renamed while the keyboard is elsewhere, it is heard when Tab reaches it.
TEST_F(OnboardingViewTest, TheKeyboardsButtonRenamedInPlaceIsSaid)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    model->setPage(Page::privacy);
    settle();
    primary()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(primary()->text(), u"Continue"_s);
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    QTest::keyClick(primary(), Qt::Key_Return);
    settle();
    ASSERT_EQ(model->page(), Page::finish);
    ASSERT_EQ(primary()->text(), u"Start Chatting"_s);
    QStringList heard = announcedBy(said);
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0], OnboardingPageBlocks::spokenPage(*page(), u"Page 6 of 6."_s));
    EXPECT_EQ(heard[1], u"Start Chatting button"_s);
    EXPECT_EQ(QApplication::focusWidget(), primary());

    said.clear();
    QPushButton* back = view->navigationBar()->backButton();
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Space);
    settle();
    ASSERT_EQ(model->page(), Page::privacy);
    EXPECT_EQ(primary()->text(), u"Continue"_s);
    heard = announcedBy(said);
    ASSERT_EQ(heard.size(), 1) << "the page alone: the renamed button does not hold the keyboard";
    EXPECT_EQ(heard[0], OnboardingPageBlocks::spokenPage(*page(), u"Page 5 of 6."_s));
}

// The first page is said with its title and text once the window first becomes active (the window's
// title alone names only the page), and not again when the window comes back to the front.
TEST_F(OnboardingViewTest, TheFirstPageIsSaidWhenTheWindowFirstBecomesActive)
{
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    settle();
    const QString welcome = u"Welcome to Lumaret. A private chat that stays on your computer, a click away in your "
                            u"desktop's panel. Ask anything, talk instead of typing, or hand it a document. Page 1 of 6."_s;
    EXPECT_EQ(announcedBy(said), QStringList{welcome});
    EXPECT_EQ(QApplication::focusWidget(), primary());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return other.isActiveWindow(); }));
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    settle();
    EXPECT_EQ(announcedBy(said), QStringList{welcome});
}

// The local AI setup is heard as it goes, not at every percent. The keyboard, when it pressed the
// set-up button, follows the card: the progress line, heard at each new step as focus lands on it,
// then Retry after a failure, and the primary button once the setup is ready. Elsewhere the
// keyboard stays where it is and each step is said.
TEST_F(OnboardingViewTest, TheLocalSetupIsHeardAtItsStepsAndTheKeyboardFollowsTheCard)
{
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    LocalModelService& local = state->localModel();
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    model->setPage(Page::aiProvider);
    settle();
    const auto card = [&] { return page()->findChild<QWidget*>(u"localAICard"_s); };
    QPushButton* setUp = card()->findChild<QPushButton*>(u"localSetUp"_s);
    ASSERT_NE(setUp, nullptr);
    setUp->setFocus(Qt::TabFocusReason);
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    const auto focusName = [] {
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused->objectName() : u"nothing"_s;
    };

    // Each percent of the runtime's download: the line takes the keyboard once, and only the
    // quarters are said.
    local.setPhase(Phase::downloadingRuntime(0));
    settle();
    ASSERT_EQ(focusName(), u"localProgress"_s);
    QWidget* const line = QApplication::focusWidget();
    EXPECT_EQ(line->accessibleName(), u"Downloading runtime (0%)…"_s);
    EXPECT_EQ(announcedBy(said), QStringList()) << "heard through the focus";
    for (int percent = 1; percent <= 100; ++percent)
        local.setPhase(Phase::downloadingRuntime(percent));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), line) << "the keyboard stays on the line as it moves on";
    EXPECT_EQ(announcedBy(said), (QStringList{u"Downloading runtime (25%)…"_s, u"Downloading runtime (50%)…"_s,
                                             u"Downloading runtime (75%)…"_s}));
    EXPECT_EQ(line->accessibleName(), u"Downloading runtime (0%)…"_s)
        << "the focused line's name does not change under the user";

    // The next steps move the keyboard to their own line.
    said.clear();
    local.setPhase(Phase::downloadingModel(0));
    settle();
    EXPECT_EQ(focusName(), u"localProgress"_s);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), u"Downloading model (0%)…"_s);
    local.setPhase(Phase::of(Phase::Kind::startingRuntime));
    settle();
    EXPECT_EQ(focusName(), u"localProgress"_s);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), u"Starting local AI…"_s);
    EXPECT_EQ(announcedBy(said), QStringList());

    // A failure is said, and the keyboard is on Retry.
    local.setPhase(Phase::failed(u"The disk is full."_s));
    settle();
    EXPECT_EQ(announcedBy(said), QStringList{u"The disk is full."_s});
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"localSetUp"_s);
    EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), u"Retry"_s);

    // Retried and ready: the result is said and the keyboard goes on to Continue.
    said.clear();
    local.setPhase(Phase::downloadingModel(10));
    settle();
    local.setPhase(Phase::ready(u"qwen2.5:7b"_s));
    settle();
    EXPECT_EQ(announcedBy(said), QStringList{u"Free local AI ready: Qwen 2.5"_s});
    EXPECT_EQ(QApplication::focusWidget(), primary());

    // With the keyboard elsewhere every step is said and the keyboard stays.
    said.clear();
    for (const Phase& phase : {Phase::downloadingModel(0), Phase::downloadingModel(30),
                               Phase::of(Phase::Kind::startingRuntime), Phase::failed(u"It stopped."_s)})
        local.setPhase(phase);
    settle();
    EXPECT_EQ(announcedBy(said), (QStringList{u"Downloading model (0%)…"_s, u"Downloading model (30%)…"_s,
                                             u"Starting local AI…"_s, u"It stopped."_s}));
    EXPECT_EQ(QApplication::focusWidget(), primary());
}

// "Allow…" pressed from the keyboard on the voice page: an answer that is not a grant shows in the
// row, is said once, and the keyboard lands on the row's button in the rows built afresh.
TEST_F(OnboardingViewTest, AllowThatIsNotGrantedSaysWhatItLeftAndKeepsTheKeyboardOnTheRow)
{
    using PS = PermissionState;
    struct Case {
        const char* name;
        PS answer;  // the microphone's state read after the request
        QString button;  // the row's button the keyboard lands on
        QString said;
    };
    const Case cases[] = {
        {"no microphone", PS::notDetermined, u"Allow…"_s,
         u"Microphone: Not available. "_s + OnboardingVoicePage::microphoneMissingText()},
        {"refused", PS::denied, u"Open Sound Settings"_s,
         u"Microphone: Denied. Push to talk stays off until this is allowed. Replies spoken aloud still work."_s},
    };
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPermissionService::Reading reading;
        state->permissions().setReader([&] { return reading; });
        state->permissions().setRequester([&](AudioPermissionService::Permission) {
            reading.microphone = c.answer;
            return false;
        });
        state->permissions().refresh();
        model->setPage(Page::welcome);
        model->setPage(Page::voicePermissions);
        settle();
        QWidget* row = page()->findChild<QWidget*>(u"permissionRow:Microphone"_s);
        ASSERT_NE(row, nullptr);
        QPushButton* allow = buttonTitled(*row, u"Allow…"_s);
        ASSERT_NE(allow, nullptr);
        allow->setFocus();
        ASSERT_TRUE(allow->hasFocus());

        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        QTest::keyClick(allow, Qt::Key_Space);
        EXPECT_EQ(announcedBy(said), QStringList{c.said});
        row = page()->findChild<QWidget*>(u"permissionRow:Microphone"_s);
        ASSERT_NE(row, nullptr);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(row->isAncestorOf(focus));
        auto* button = qobject_cast<QPushButton*>(focus);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.button);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(visibleTexts(*row).contains(c.answer == PS::denied ? u"Denied"_s : u"Not available"_s));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), button) << "the rows built afresh keep the keyboard where it was put";
    }
    state->permissions().setReader({});
    state->permissions().setRequester({});
}
