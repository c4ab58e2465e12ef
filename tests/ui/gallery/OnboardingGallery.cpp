// The onboarding window's pages and the tray menu in the view gallery.
#include "gallery/ViewGallery.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/AIRequestRouter.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/shell/MenuBarView.h"
#include "voice/AudioPermissionService.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using Page = OnboardingViewModel::Page;
using Phase = LocalModelService::Phase;

namespace {

// The onboarding window over a fresh state (first start) whose computer search finds what the
// gallery says.
struct Onboarding {
    explicit Onboarding(ViewGallery& gallery) : state(gallery.state())
    {
        state.settings().setChatShortcut(ShortcutPreset::optionSpace);
        model = new OnboardingViewModel(state, discovery);
        view = std::make_unique<OnboardingView>(*model);
        model->setParent(view.get());
    }
    void settle() const
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    AppState& state;
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    OnboardingViewModel* model = nullptr;
    std::unique_ptr<OnboardingView> view;
};

}  // namespace

GALLERY_VIEW(onboardingPages)
{
    Onboarding onboarding(gallery);
    OnboardingViewModel& model = *onboarding.model;
    OnboardingView& view = *onboarding.view;
    gallery.shot(view, u"onboarding-welcome"_s);
    // The keyboard on Continue, as the window opens: Return presses it, and its ring shows.
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    view.navigationBar()->primaryButton()->setFocus(Qt::TabFocusReason);
    gallery.shot(view, u"onboarding-welcome-focused"_s);
    view.navigationBar()->primaryButton()->clearFocus();

    model.setPage(Page::positionAndShortcut);
    gallery.shot(view, u"onboarding-shortcut-waiting"_s);
    onboarding.state.shortcuts().onChatToggle()();
    gallery.shot(view, u"onboarding-shortcut-works"_s);

    // Another application holds the chat shortcut: the page says so instead of asking for it.
    onboarding.state.shortcuts().setRegistrar([](const QString& name, ShortcutPreset) { return name != u"chat"_s; });
    onboarding.state.applyShortcuts();
    gallery.shot(view, u"onboarding-shortcut-refused"_s);
    onboarding.state.shortcuts().setRegistrar({});
    onboarding.state.applyShortcuts();

    model.setPage(Page::privacy);
    gallery.shot(view, u"onboarding-privacy"_s);

    LocalModelService& local = onboarding.state.localModel();
    model.setPage(Page::finish);
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    gallery.shot(view, u"onboarding-finish-no-model"_s);
    local.setPhase(Phase{Phase::Kind::downloadingModel, 35, {}, {}});
    gallery.shot(view, u"onboarding-finish-downloading"_s);
    local.setPhase(Phase::ready(u"llama3.2:3b"_s));
    gallery.shot(view, u"onboarding-finish-ready"_s);
    // No local model, and a model chosen on another computer.
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    SettingsStore& settings = onboarding.state.settings();
    settings.setBaseURLString(u"http://192.168.1.20:1234/v1"_s);
    settings.setModel(u"garden-7b"_s);
    settings.setHostedChatEnabled(false);
    gallery.shot(view, u"onboarding-finish-other-computer"_s);
}

// A build without a private cloud: "Your data" says so once and names only where replies come from.
GALLERY_VIEW(onboardingPrivacyNoPrivateCloud)
{
    Onboarding onboarding(gallery);
    onboarding.state.router().setPrivateCloudPinsConfigured(false);
    onboarding.model->setPage(Page::privacy);
    gallery.shot(*onboarding.view, u"onboarding-privacy-no-private-cloud"_s);
}

GALLERY_VIEW(onboardingVoice)
{
    Onboarding onboarding(gallery);
    AudioPermissionService& permissions = onboarding.state.permissions();
    using Reading = AudioPermissionService::Reading;
    using PS = PermissionState;
    const std::pair<Reading, QString> states[] = {
        {{PS::notDetermined, PS::notDetermined, false, false}, u"onboarding-voice-ask"_s},
        {{PS::denied, PS::notDetermined, false, false}, u"onboarding-voice-denied"_s},
        {{PS::denied, PS::granted, true, false}, u"onboarding-voice-blocked"_s},
        {{PS::granted, PS::granted, false, false}, u"onboarding-voice-granted"_s},
    };
    onboarding.model->setPage(Page::voicePermissions);
    for (const auto& [reading, name] : states) {
        permissions.setReader([reading] { return reading; });
        permissions.refresh();
        onboarding.settle();
        gallery.shot(*onboarding.view, name);
    }
    // "Allow…" with no microphone and no speech model: each row says what is missing.
    permissions.setReader([] { return Reading{PS::notDetermined, PS::notDetermined, false, false}; });
    permissions.refresh();
    onboarding.settle();
    for (int row = 0; row < 2; ++row) {
        QList<QPushButton*> allows;
        for (QPushButton* button : onboarding.view->findChildren<QPushButton*>())
            if (button->text() == u"Allow…"_s && button->isVisible())
                allows.append(button);
        if (allows.size() == 2)
            allows.at(row)->click();
        onboarding.settle();
    }
    gallery.shot(*onboarding.view, u"onboarding-voice-nothing-found"_s);
}

GALLERY_VIEW(onboardingModel)
{
    Onboarding onboarding(gallery);
    OnboardingViewModel& model = *onboarding.model;
    LocalModelService& local = onboarding.state.localModel();
    model.setPage(Page::aiProvider);
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    gallery.shot(*onboarding.view, u"onboarding-model"_s);
    local.setPhase(Phase{Phase::Kind::downloadingRuntime, 12, {}, {}});
    gallery.shot(*onboarding.view, u"onboarding-model-downloading"_s);
    // The set-up button pressed from the keyboard: the keyboard went on to the progress line.
    onboarding.view->activateWindow();
    QApplication::setActiveWindow(onboarding.view.get());
    if (auto* line = onboarding.view->findChild<QWidget*>(u"localProgress"_s))
        line->setFocus(Qt::TabFocusReason);
    gallery.shot(*onboarding.view, u"onboarding-model-downloading-focused"_s);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    local.setPhase(Phase::ready(u"llama3.2:3b"_s));
    gallery.shot(*onboarding.view, u"onboarding-model-ready"_s);
    // A download the runtime refused: what failed and what to do.
    local.setPhase(Phase::failed(LocalModelService::pullFailureMessage(
        u"the local AI server refused the download (HTTP 403)"_s, u"llama3.2:3b"_s)));
    gallery.shot(*onboarding.view, u"onboarding-model-pull-refused"_s);
    local.setPhase(Phase::of(Phase::Kind::notSetUp));
    local.startSetup();
    gallery.shot(*onboarding.view, u"onboarding-model-failed"_s);

    // The other computer: searching, then two computers found and a model list.
    auto* row = onboarding.view->findChild<ExpandableRow*>();
    row->setExpanded(true);
    onboarding.settle();
    gallery.shot(*onboarding.view, u"onboarding-other-computer-searching"_s);

    TestSupport::LoopbackHttpServer server;
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"},{"id":"gemma3:4b"}]})",
                             "application/json");
    });
    server.start();
    if (auto ssh = onboarding.discovery->latest(u"_ssh._tcp"_s)) {
        ssh->reportResults({ServiceBrowseResult{true, u"studio-pc"_s, u"_ssh._tcp"_s, u"local."_s, u"eth0"_s},
                            ServiceBrowseResult{true, u"Attic Mini"_s, u"_ssh._tcp"_s, u"local."_s, u"eth0"_s}});
    }
    model.setOtherComputerName(u"127.0.0.1:%1"_s.arg(server.baseUrl().port()));
    model.findModels();
    TestSupport::processEventsUntil([&] { return model.chosenRemoteModel().has_value(); });
    onboarding.settle();
    gallery.shot(*onboarding.view, u"onboarding-other-computer-found"_s);
    // The local runtime holds a model too, but the chats go to the model chosen on the other
    // computer: the card does not call the local one ready.
    local.setPhase(Phase::ready(u"test-model"_s));
    onboarding.settle();
    gallery.shot(*onboarding.view, u"onboarding-model-ready-chats-elsewhere"_s);

    model.setOtherComputerName(u"127.0.0.1:1"_s);
    model.findModels();
    TestSupport::processEventsUntil(
        [&] { return model.browser().state().kind == ModelServerBrowser::State::Kind::failed; });
    onboarding.settle();
    gallery.shot(*onboarding.view, u"onboarding-other-computer-refused"_s);
}

GALLERY_VIEW(trayMenu)
{
    AppState& state = gallery.state();
    state.settings().setAppLockEnabled(true);
    MenuBarView menu(state, {[] {}, [] {}, {}});
    menu.rebuild();
    menu.adjustSize();
    gallery.shot(menu, u"tray-menu"_s, menu.sizeHint());

    // A login item refused because the program runs from a removable drive: the note under the switch.
    LaunchAtLoginService::Backend removable;
    removable.isRegistered = [] { return false; };
    removable.locationProblem = [] { return std::optional<QString>(u"/media/usb/Lumaret"_s); };
    state.launchAtLogin().setBackend(removable);
    state.launchAtLogin().setEnabled(true);
    menu.rebuild();
    menu.adjustSize();
    gallery.shot(menu, u"tray-menu-login-refused"_s, menu.sizeHint());

    gallery.lock();
    menu.rebuild();
    menu.adjustSize();
    gallery.shot(menu, u"tray-menu-locked"_s, menu.sizeHint());
    gallery.unlock();
}
