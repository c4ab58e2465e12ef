/*
 * Builds the closing page once and then only rewrites its two texts. The constructor makes the
 * companion view and two empty labels, and ties the local model's phase, the chat shortcut and the
 * settings that decide where chats go to sync. sync reads all of these afresh and takes the
 * wording from OnboardingViewModel, so the page keeps no copy that could go stale.
 */
#include "ui/onboarding/OnboardingFinishPage.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "companion/CompanionArtStore.h"
#include "localai/LocalModelService.h"
#include "system/GlobalShortcutService.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/onboarding/OnboardingPageBlocks.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;

OnboardingFinishPage::OnboardingFinishPage(OnboardingViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(u"finishPage"_s);
    AppState& state = model.appState();
    CompanionArtStore& artStore = state.artStore();
    m_companion =
        new CompanionAnimationView(CompanionState::notification, false, artStore.art(), 1.0, true, state.clock(), this);
    m_companion->setFixedSize(140, 180);
    // The view is the context of this connection, so new art stops being delivered once the view
    // is gone.
    connect(&artStore, &CompanionArtStore::artChanged, m_companion,
            [this, store = &artStore] { m_companion->setArt(store->art()); });

    m_title = Blocks::text({}, TextStyle::largeTitle);
    m_title->setObjectName(u"finishTitle"_s);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setAlignment(Qt::AlignCenter);
    m_message = Blocks::text({}, TextStyle::title3, Blocks::Tone::secondary);
    m_message->setObjectName(u"finishMessage"_s);
    m_message->setAlignment(Qt::AlignCenter);
    Blocks::markHeading(*m_title, *m_message);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(m_companion, 0, Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_message);

    connect(&state.localModel(), &LocalModelService::phaseChanged, this, &OnboardingFinishPage::sync);
    SettingsStore& settings = state.settings();
    connect(&settings, &SettingsStore::chatShortcutChanged, this, &OnboardingFinishPage::sync);
    // Where chats go follows the server, the model and the private cloud's switch.
    connect(&settings, &SettingsStore::baseURLStringChanged, this, &OnboardingFinishPage::sync);
    connect(&settings, &SettingsStore::modelChanged, this, &OnboardingFinishPage::sync);
    connect(&settings, &SettingsStore::hostedChatEnabledChanged, this, &OnboardingFinishPage::sync);
    connect(&settings, &SettingsStore::hostedRelayEncryptedChanged, this, &OnboardingFinishPage::sync);
    // The signals report changes only; without this first call both labels would stay empty until
    // something changed.
    sync();
}

void OnboardingFinishPage::sync()
{
    // The page does not own the view model: once that is gone, the last texts simply stay.
    OnboardingViewModel* const model = m_model.data();
    if (!model)
        return;
    AppState& state = model->appState();
    const LocalModelService::Phase phase = state.localModel().phase();
    const bool elsewhere = model->answersWithoutLocalRuntime();
    // Title and message get the same phase and the same answer about where chats go, so they
    // cannot contradict each other. A chat shortcut with an error is passed on as disabled,
    // whatever the setting holds.
    m_title->setText(OnboardingViewModel::finishTitle(phase, elsewhere));
    m_message->setText(OnboardingViewModel::afterSetupMessage(
        phase, state.shortcuts().chatError() ? ShortcutPreset::disabled : state.settings().chatShortcut(), elsewhere));
}
