// The local AI status block of the AI settings pane in the view gallery, in a settings box at the
// pane's width: the set-up offer before the first check and when nothing is set up, the runtime
// download before its first progress report, the model download under way, the runtime starting,
// the model ready, a failed setup, and a failed setup with an integrity warning below it.
#include "gallery/ViewGallery.h"

#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "support/EventLoop.h"
#include "ui/settings/LocalAIStatusView.h"
#include "ui/settings/SettingsSection.h"

#include <QtWidgets/QBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

GALLERY_VIEW(localAIStatus)
{
    using Phase = LocalModelService::Phase;
    using Kind = Phase::Kind;
    AppState& state = gallery.state();
    LocalModelService& localModel = state.localModel();
    // The manager's first check of the runtime ends before the pictures, so it cannot overwrite the
    // phase a picture shows.
    TestSupport::processEventsUntil([&] { return localModel.phase().kind != Kind::unknown; },
                                    std::chrono::seconds(2));
    SettingsViewModel viewModel(state);

    QWidget page;
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* section = new SettingsSection(u"On This Computer"_s);
    section->addRow(new LocalAIStatusView(viewModel));
    layout->addWidget(section);
    layout->addStretch(1);

    const auto shoot = [&](const Phase& phase, std::optional<QString> warning, const QString& name) {
        // No control has the keyboard: it would follow the setup onto the progress line and show
        // its ring, which the row shows only to a user whose keyboard was on it.
        if (QWidget* focused = page.focusWidget())
            focused->clearFocus();
        localModel.setPhase(phase);
        localModel.setIntegrityWarning(std::move(warning));
        page.resize(640, 10);
        page.adjustSize();
        gallery.shot(page, u"local-ai-status-"_s + name, {640, page.heightForWidth(640) > 0
                                                                  ? page.heightForWidth(640)
                                                                  : page.sizeHint().height()});
    };
    shoot(Phase::of(Kind::unknown), std::nullopt, u"unknown"_s);
    shoot(Phase::of(Kind::notSetUp), std::nullopt, u"not-set-up"_s);
    shoot(Phase::downloadingRuntime(), std::nullopt, u"downloading-runtime"_s);
    shoot(Phase::downloadingModel(42), std::nullopt, u"downloading-model-42"_s);
    shoot(Phase::of(Kind::startingRuntime), std::nullopt, u"starting"_s);
    shoot(Phase::ready(u"llama3.2:3b"_s), std::nullopt, u"ready"_s);
    const QString restartFailed =
        u"Local AI didn't start back up. Open Settings \u2192 AI and press Retry under On This Computer."_s;
    shoot(Phase::failed(restartFailed), std::nullopt, u"failed"_s);
    shoot(Phase::failed(restartFailed),
          u"The local AI runtime on this computer was not the one Lumaret installed, so it was removed. Set up local AI "
          u"again to reinstall it."_s,
          u"failed-integrity-warning"_s);
    localModel.setIntegrityWarning(std::nullopt);
    localModel.setPhase(Phase::of(Kind::notSetUp));
}
