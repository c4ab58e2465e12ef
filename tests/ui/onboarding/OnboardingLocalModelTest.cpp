// The welcome on a computer whose local runtime already holds a model: what the model page says, and
// that the chat really answers with that model once the welcome ends.
#include "appstate/AppStateFixture.h"

#include "app/ChatMessage.h"
#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "chat/ChatViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/AIRequestRouter.h"
#include "support/EventLoop.h"
#include "support/FakeLocalRuntime.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/ShellWindowPort.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;
using Page = OnboardingViewModel::Page;
using Phase = LocalModelService::Phase;

namespace {

QStringList visibleTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// A first start over the desktop's windows (offscreen) with a loopback runtime on a port of its
// own that lists "test-model" and refuses every download; the launch check of the runtime runs as
// in the application.
class OnboardingLocalModelTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        runtime.setModels({{"test-model", "sha256:t", {}}});
        runtime.scriptPull("llama3.2:3b", {{"downloads are not allowed here"}, false, {}, 403});
        runtime.start();
        defaults->setBool(false, u"onboardingComplete"_s);
        defaults->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
        defaults->setBool(false, u"showWhatChangedNotice.v1"_s);
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        LocalModelService::Environment e = localModelEnvironment(runtime);
        e.refreshAtStart = true;
        deps.localModelEnvironment = std::move(e);
        build(std::move(deps));
        model = new OnboardingViewModel(*state, discovery);
        view = std::make_unique<OnboardingView>(*model);
        model->setParent(view.get());
        view->show();
        // The launch check finds the model the runtime holds.
        ASSERT_TRUE(processEventsUntil([this] { return state->localModel().phase() == Phase::ready(u"test-model"_s); }));
    }
    void TearDown() override
    {
        view.reset();
        port.releaseWindows();
        AppStateFixture::TearDown();
    }

    QPushButton* primary() const { return view->navigationBar()->primaryButton(); }
    QWidget* card() const { return view->currentPage()->findChild<QWidget*>(u"localAICard"_s); }

    TestSupport::FakeLocalRuntime runtime;
    ShellWindowPort port;
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    OnboardingViewModel* model = nullptr;
    std::unique_ptr<OnboardingView> view;
};

TEST_F(OnboardingLocalModelTest, AModelTheRuntimeHoldsIsReadyAndAnswersTheFirstMessageWithoutADownload)
{
    model->setPage(Page::aiProvider);
    QCoreApplication::processEvents();
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(visibleTexts(*card()).contains(u"Free local AI ready: Test-model"_s));
    EXPECT_EQ(card()->findChild<QPushButton*>(u"localSetUp"_s), nullptr);

    // Privacy, the finish page, Start Chatting.
    QTest::mouseClick(primary(), Qt::LeftButton);
    QTest::mouseClick(primary(), Qt::LeftButton);
    ASSERT_EQ(model->page(), Page::finish);
    QTest::mouseClick(primary(), Qt::LeftButton);

    // The settings point at the runtime's model, as its own setup leaves them.
    EXPECT_TRUE(state->settings().onboardingComplete());
    EXPECT_TRUE(state->router().isConfigured());
    EXPECT_EQ(state->settings().baseURLString(), runtime.baseUrl().toString() + u"/v1"_s);
    EXPECT_EQ(state->settings().model(), u"test-model"_s);
    EXPECT_EQ(state->settings().providerName(), u"Local model (this computer)"_s);
    EXPECT_NE(state->router().chatSourceStatusLine(), u"Not set up yet"_s);

    ASSERT_TRUE(port.hasMainWindow());
    auto* panel = port.mainWindow()->findChild<ChatPanelView*>();
    ASSERT_NE(panel, nullptr);
    ComposerTextView* text = panel->composer()->textView();
    text->setFocus();
    QTest::keyClicks(text, u"Hello?"_s);
    QTest::keyClick(text, Qt::Key_Return);
    ChatViewModel* chat = state->chatViewModel();
    ASSERT_TRUE(processEventsUntil([&] { return !chat->isResponding() && chat->messages().size() == 2; }));
    EXPECT_EQ(chat->messages().last()->content(), u"Hello from the local model."_s);
    EXPECT_FALSE(chat->errorBanner().has_value());
    EXPECT_EQ(runtime.received("/api/chat"), 1);
    EXPECT_EQ(runtime.received("/api/pull"), 0) << "nothing was downloaded";
}

// A model chosen elsewhere answers the chats: the local model is not called ready for them, and
// finishing leaves the choice as it is.
TEST_F(OnboardingLocalModelTest, TheCardSaysReadyOnlyWhileFinishingMakesTheLocalModelAnswer)
{
    model->setPage(Page::aiProvider);
    QCoreApplication::processEvents();
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    settings.setBaseURLString(u"http://192.168.1.20:1234/v1"_s);
    settings.setModel(u"garden-7b"_s);
    QCoreApplication::processEvents();
    const QStringList texts = visibleTexts(*card());
    EXPECT_FALSE(texts.contains(u"Free local AI ready: Test-model"_s)) << texts.join(u" | "_s).toStdString();
    EXPECT_TRUE(texts.contains(OnboardingViewModel::localReadyText(u"test-model"_s, false,
                                                                   state->router().chatSourceStatusLine())))
        << texts.join(u" | "_s).toStdString();

    model->finish();
    EXPECT_EQ(settings.baseURLString(), u"http://192.168.1.20:1234/v1"_s);
    EXPECT_EQ(settings.model(), u"garden-7b"_s);
}

}  // namespace
