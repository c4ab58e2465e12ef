// The AI tab of the settings window in the view gallery: the pane as a new install sees it, the
// model on this computer ready and in use with the image model in each of its states, the private
// cloud sealed and in use or overridden by the user's own service, the own-service form after a
// successful test, a refused key and a refused plain address, another computer's group with its
// computers, a found model list, a failed search with its setup help and a search running, and the
// instructions with text of the user's own and with a file this computer cannot open.
#include "gallery/ViewGallery.h"

#include "agent/SystemPromptStore.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIRequestRouter.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "ui/settings/AISettingsView.h"
#include "ui/setup/ExpandableRow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace {

// A settings view model over the gallery's state whose computer discovery reports only what the
// page says.
struct Pane {
    explicit Pane(AppState& state)
    {
        viewModel = std::make_unique<SettingsViewModel>(state);
        viewModel->setDiscoveryBackend(discovery);
    }
    AISettingsView& view()
    {
        if (!pane)
            pane = std::make_unique<AISettingsView>(*viewModel);
        return *pane;
    }
    template <typename T>
    T& child(const QString& name)
    {
        T* found = view().findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    void shoot(ViewGallery& gallery, const QString& name)
    {
        AISettingsView& shown = view();
        shown.resize(SettingsPaneWidth, 400);
        shown.show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        shown.adjustSize();
        gallery.shot(shown, name, {SettingsPaneWidth, std::max(shown.minimumHeight(), shown.sizeHint().height())});
    }

    static constexpr int SettingsPaneWidth = 640;
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<AISettingsView> pane;
};

void clearSource(SettingsStore& settings)
{
    settings.setHostedChatEnabled(false);
    settings.setHostedRelayEncrypted(false);
    settings.setBaseURLString({});
    settings.setModel({});
}

}  // namespace

GALLERY_VIEW(aiSettingsNewInstall)
{
    AppState& state = gallery.state();
    clearSource(state.settings());
    Pane pane(state);
    pane.shoot(gallery, u"ai-settings-new-install"_s);
}

// A build without a private cloud: the card and the footer say where chat goes instead.
GALLERY_VIEW(aiSettingsNoPrivateCloud)
{
    AppState& state = gallery.state();
    state.router().setPrivateCloudPinsConfigured(false);
    clearSource(state.settings());
    Pane pane(state);
    pane.shoot(gallery, u"ai-settings-no-private-cloud"_s);
}

GALLERY_VIEW(aiSettingsThisMac)
{
    using Kind = LocalModelService::VisionSidecarState::Kind;
    AppState& state = gallery.state();
    clearSource(state.settings());
    state.localModel().setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    state.localModel().setVisionSidecar(LocalModelService::VisionSidecarState::of(Kind::available));
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-this-mac-ready"_s);
    }
    state.settings().setBaseURLString(u"http://localhost:11434/v1"_s);
    state.settings().setModel(u"llama3.2:3b"_s);
    state.localModel().setVisionSidecar(LocalModelService::VisionSidecarState::of(Kind::downloading));
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-this-mac-in-use-downloading"_s);
    }
    state.localModel().setVisionSidecar(LocalModelService::VisionSidecarState::of(Kind::installed));
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-this-mac-image-model-installed"_s);
    }
    state.localModel().setVisionSidecar(
        LocalModelService::VisionSidecarState::failed(u"Not enough free disk space for the image model."_s));
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-this-mac-image-model-failed"_s);
    }
    LocalModelService::Phase downloading = LocalModelService::Phase::of(LocalModelService::Phase::Kind::downloadingModel);
    downloading.percent = 42;
    state.localModel().setPhase(downloading);
    state.localModel().setVisionSidecar(LocalModelService::VisionSidecarState::of(Kind::notOffered));
    Pane pane(state);
    pane.shoot(gallery, u"ai-settings-this-mac-downloading-model"_s);
}

GALLERY_VIEW(aiSettingsPrivateCloud)
{
    AppState& state = gallery.state();
    clearSource(state.settings());
    state.settings().setHostedRelayEncrypted(true);
    state.settings().setHostedChatEnabled(true);
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-private-cloud-in-use"_s);
    }
    state.settings().setBaseURLString(u"https://api.example.com/v1"_s);
    state.settings().setModel(u"gpt-4o-mini"_s);
    Pane pane(state);
    pane.shoot(gallery, u"ai-settings-private-cloud-overridden"_s);
}

GALLERY_VIEW(aiSettingsOwnService)
{
    AppState& state = gallery.state();
    clearSource(state.settings());
    std::atomic<int> status = 200;  // read by the server's thread, so it outlives the server
    TestSupport::LoopbackHttpServer server;
    server.post("/v1/chat/completions", [&status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(response.status == 200 ? R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})"
                                           : R"({"error":{"message":"bad key"}})",
                             "application/json");
    });
    server.start();
    state.settings().setBaseURLString(server.baseUrl().toString() + u"/v1"_s);
    state.settings().setModel(u"gpt-4o-mini"_s);
    for (const auto& [code, name] : {std::pair{200, u"ai-settings-own-service-connected"_s},
                                     std::pair{401, u"ai-settings-own-service-wrong-key"_s}}) {
        status = code;
        Pane pane(state);
        pane.viewModel->setAPIKeyDraft(u"sk-gallery-key"_s);
        pane.view().ownServiceRow()->setExpanded(true);
        pane.viewModel->testConnection();
        processEventsUntil([&] {
            return pane.viewModel->connectionTest().kind != SettingsViewModel::ConnectionTestState::Kind::testing;
        });
        pane.shoot(gallery, name);
    }
    state.settings().setBaseURLString(u"http://203.0.113.7/v1"_s);
    Pane pane(state);
    pane.view().ownServiceRow()->setExpanded(true);
    pane.viewModel->testConnection();
    processEventsUntil([&] {
        return pane.viewModel->connectionTest().kind != SettingsViewModel::ConnectionTestState::Kind::testing;
    });
    pane.shoot(gallery, u"ai-settings-own-service-plain-http-refused"_s);
}

GALLERY_VIEW(aiSettingsOtherComputer)
{
    AppState& state = gallery.state();
    clearSource(state.settings());
    {
        // Computers listed, one in use, its models found.
        TestSupport::LoopbackHttpServer server;
        server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"}]})", "application/json");
        });
        server.start();
        state.settings().setBaseURLString(server.baseUrl().toString() + u"/v1"_s);
        state.settings().setModel(u"qwen2.5:7b"_s);
        Pane pane(state);
        pane.view().otherComputerRow()->setExpanded(true);
        pane.view().show();
        const QString type = NetworkComputerBrowser::serviceTypes().first();
        if (auto record = pane.discovery->latest(type))
            record->reportResults({{true, u"Studio"_s, type, u"local."_s, u"eth0"_s},
                                   {true, u"Attic"_s, type, u"local."_s, u"eth0"_s}});
        processEventsUntil([&] {
            return pane.viewModel->browser().state().kind == ModelServerBrowser::State::Kind::found;
        });
        pane.shoot(gallery, u"ai-settings-other-computer-found"_s);
    }
    {
        // A computer that refuses the connection: the message and the setup help.
        TestSupport::LoopbackHttpServer gone;
        gone.start();
        const QString address = gone.baseUrl().toString();
        gone.stop();
        state.settings().setBaseURLString({});
        state.settings().setModel({});
        Pane pane(state);
        pane.view().otherComputerRow()->setExpanded(true);
        pane.view().show();
        pane.viewModel->setOtherComputerName(address);
        pane.viewModel->findModels();
        processEventsUntil([&] {
            return pane.viewModel->browser().state().kind == ModelServerBrowser::State::Kind::failed;
        });
        pane.child<ExpandableRow>(u"manualEntry"_s).setExpanded(true);
        pane.shoot(gallery, u"ai-settings-other-computer-failed"_s);
    }
    // A search running, nothing listed yet.
    std::atomic<bool> release = false;  // the server's thread spins on it: it outlives the server
    TestSupport::LoopbackHttpServer slow;
    slow.get("/v1/models", [&release](const httplib::Request&, httplib::Response& response) {
        while (!release)
            std::this_thread::yield();
        response.set_content(R"({"data":[]})", "application/json");
    });
    slow.start();
    Pane pane(state);
    pane.view().otherComputerRow()->setExpanded(true);
    pane.viewModel->setOtherComputerName(slow.baseUrl().toString());
    pane.viewModel->findModels();
    pane.shoot(gallery, u"ai-settings-other-computer-searching"_s);
    release = true;
    processEventsUntil([&] {
        return pane.viewModel->browser().state().kind != ModelServerBrowser::State::Kind::searching;
    });
}

GALLERY_VIEW(aiSettingsInstructions)
{
    AppState& state = gallery.state();
    clearSource(state.settings());
    SystemPromptStore& store = state.systemPrompts();
    store.setPrompt(u"Answer in British English. Keep replies short unless I ask for detail."_s);
    {
        Pane pane(state);
        pane.shoot(gallery, u"ai-settings-instructions-custom"_s);
    }
    // Locked: the editor is disabled and says why; the unlock reads the sealed file back.
    store.save();
    {
        Pane pane(state);
        gallery.lock();
        pane.shoot(gallery, u"ai-settings-instructions-locked"_s);
        gallery.unlock();
    }
    store.setPrompt({});
    if (store.fileURL()) {
        QFile file(*store.fileURL());
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(LocalDataVault::fileMagic) + QByteArray(80, 'x'));
    }
    store.load();
    Pane pane(state);
    pane.shoot(gallery, u"ai-settings-instructions-unreadable"_s);
}
