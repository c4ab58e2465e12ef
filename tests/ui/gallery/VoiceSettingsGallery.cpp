#include "ViewGallery.h"

#include "settings/SpeechVoicesFixture.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/VoiceSettingsView.h"
#include "voice/AudioPermissionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using Voice = SpeechSynthesizer::Voice;

namespace {

constexpr int paneWidth = 620;

void shootPane(ViewGallery& gallery, VoiceSettingsView& pane, const QString& name, int width = paneWidth)
{
    pane.show();
    QCoreApplication::processEvents();
    gallery.shot(pane, name, {width, std::max(pane.minimumHeight(), pane.sizeHint().height())});
}

QList<Voice> voices()
{
    return {Voice{u"en-US/English (America)"_s, u"English (America)"_s, u"en-US"_s, Voice::Quality::standard},
            Voice{u"en-GB/English (Great Britain)"_s, u"English (Great Britain)"_s, u"en-GB"_s,
                  Voice::Quality::standard},
            Voice{u"fr-FR/French"_s, u"French"_s, u"fr-FR"_s, Voice::Quality::standard}};
}

}  // namespace

GALLERY_VIEW(voicePane)
{
    AppState& state = gallery.state();
    SettingsViewModel viewModel(state);

    // First run: spoken replies off, nothing chosen, both permissions not asked yet.
    {
        VoiceSettingsView pane(viewModel, voices(), {u"speechd"_s});
        shootPane(gallery, pane, u"voice-pane-first-run"_s);
    }

    // Spoken replies on with a chosen voice, a microphone that is unplugged, the microphone refused
    // and speech recognition blocked by the computer's management.
    SettingsStore& settings = state.settings();
    settings.setVoiceOutputEnabled(true);
    settings.setVoiceIdentifier(u"en-GB/English (Great Britain)"_s);
    settings.setSpeakingRate(0.7);
    settings.setMicrophoneUID(u"alsa_input.usb-headset"_s);
    AudioPermissionService::Reading reading;
    reading.microphone = PermissionState::denied;
    reading.speechRecognition = PermissionState::denied;
    reading.speechRecognitionRestricted = true;
    state.permissions().setReader([reading] { return reading; });
    {
        VoiceSettingsView pane(viewModel, voices(), {u"speechd"_s});
        shootPane(gallery, pane, u"voice-pane-refused"_s);
    }

    // "Allow…" pressed on a computer with no microphone and no on-device speech model: each row
    // says what is missing, and the request leaves both undetermined.
    state.permissions().setReader([] { return AudioPermissionService::Reading{}; });
    state.permissions().setRequester([](AudioPermissionService::Permission) { return false; });
    settings.setMicrophoneUID(std::nullopt);
    {
        VoiceSettingsView pane(viewModel, voices(), {u"speechd"_s});
        pane.show();
        for (const VoiceSettingsView::PermissionRow* row : {&pane.microphoneRow(), &pane.speechRow()})
            row->allow->click();
        shootPane(gallery, pane, u"voice-pane-not-available"_s);
    }

    // Both permissions allowed.
    state.permissions().setReader([] {
        return AudioPermissionService::Reading{PermissionState::granted, PermissionState::granted, false, false};
    });
    settings.setMicrophoneUID(std::nullopt);
    {
        VoiceSettingsView pane(viewModel, voices(), {u"speechd"_s});
        shootPane(gallery, pane, u"voice-pane-allowed"_s);
    }
    // Spoken replies on, but no speech engine is installed.
    settings.setVoiceOutputEnabled(true);
    {
        VoiceSettingsView pane(viewModel, {}, {});
        shootPane(gallery, pane, u"voice-pane-no-speech-engine"_s);
    }
    state.permissions().setReader({});
    settings.setVoiceOutputEnabled(false);
    settings.setVoiceIdentifier(std::nullopt);
}

// At the settings window's width: the voice list still being read, and a real speech-dispatcher list
// (thirteen thousand espeak-ng voices) with one of its longest names chosen.
GALLERY_VIEW(voicePaneRealList)
{
    AppState& state = gallery.state();
    SettingsViewModel viewModel(state);
    SettingsStore& settings = state.settings();
    settings.setVoiceOutputEnabled(true);
    {
        VoiceSettingsView pane(viewModel);
        shootPane(gallery, pane, u"voice-pane-reading-voices"_s, SettingsView::windowWidth);
    }
    settings.setVoiceIdentifier(u"en/Armenian (West Armenia)+Half-LifeAnnouncementSystem"_s);
    {
        VoiceSettingsView pane(viewModel,
                               TextToSpeechService::sortedVoices(TestSupport::speechDispatcherVoices(),
                                                                 QLocale(QLocale::English, QLocale::UnitedStates)),
                               {u"speechd"_s});
        shootPane(gallery, pane, u"voice-pane-real-voice-list"_s, SettingsView::windowWidth);
    }
    settings.setVoiceOutputEnabled(false);
    settings.setVoiceIdentifier(std::nullopt);
}
