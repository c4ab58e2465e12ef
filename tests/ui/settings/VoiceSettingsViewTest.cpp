/*
 * Checks the voice settings pane against the settings store and the audio permission service, from
 * permission wording up to keyboard focus and announcements. The first test calls the pure
 * presentation function with no pane at all. The others open a pane over a test-host state, work
 * its controls, and read the result back from the store or from the widgets. The permission tests
 * put their own reader, opener or requester into the service, and do so before the pane opens,
 * because showing it already reads the permissions.
 */
#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "ui/settings/VoiceSettingsView.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "voice/AudioPermissionService.h"
#include "voice/MicrophoneDevices.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using Presentation = VoiceSettingsView::PermissionPresentation;
using TestSupport::AppStateFixture;
using Voice = SpeechSynthesizer::Voice;

namespace {

// Handed to presentPermission as the opening of a caption. It appears in the two denied cases,
// while the undecided and granted ones have no caption.
const QString consequence = u"Push to talk stays off until this is allowed."_s;

// Maps a permission state and the restricted flag to the control, its status text and the caption,
// in that order in the expected values.
TEST(VoicePermissionPresentationTest, EachStateShowsItsControlAndCaption)
{
    struct Case {
        const char* name;
        PermissionState state;
        bool restricted;
        Presentation expected;
    };
    // The last two rows share the denied state and differ in the flag alone: unrestricted offers
    // the settings button, restricted offers plain text, since the user cannot change it there.
    const Case cases[] = {
        {"not determined", PermissionState::notDetermined, false, {Presentation::Control::allowButton, {}, {}}},
        {"granted", PermissionState::granted, false, {Presentation::Control::text, u"Allowed"_s, {}}},
        {"denied",
         PermissionState::denied,
         false,
         {Presentation::Control::openSettingsButton,
          {},
          u"Push to talk stays off until this is allowed. The sound server turned Lumaret away. Check that a "
          u"microphone is connected and that the sound server (PipeWire or PulseAudio) runs for your own account, "
          u"then come back."_s}},
        {"restricted",
         PermissionState::denied,
         true,
         {Presentation::Control::text,
          u"Blocked by this computer's settings"_s,
          u"Push to talk stays off until this is allowed. This computer's settings don't allow it, and only whoever "
          u"manages this computer can change that."_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoiceSettingsView::presentPermission(c.state, c.restricted, consequence), c.expected) << c.name;
}

// The Voice pane over a test-host state.
class VoiceSettingsViewTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        buildTestHost();
        viewModel = std::make_unique<SettingsViewModel>(*state);
    }
    void TearDown() override
    {
        // The pane was built on the view model, and the view model on the state, so they are taken
        // down in that order.
        pane.reset();
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // Opening again replaces the pane, and references to the former one are dead after the call.
    // By default one engine is listed, so the note about a missing engine stays out of tests that
    // are not about it.
    VoiceSettingsView& open(QList<Voice> voices = {}, QStringList engines = {u"speechd"_s})
    {
        pane = std::make_unique<VoiceSettingsView>(*viewModel, std::move(voices), std::move(engines));
        pane->resize(620, 700);
        pane->show();
        return *pane;
    }
    SettingsStore& settings() { return state->settings(); }
    // Picks the entry by its stored tag and not by its label. A failed assertion leaves only this
    // helper; the calling test goes on.
    static void choose(QComboBox* picker, const QString& tag)
    {
        const int index = picker->findData(tag);
        ASSERT_GE(index, 0) << tag.toStdString();
        picker->setCurrentIndex(index);
        // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so the
        // signal is sent by hand to act as the user's choice.
        Q_EMIT picker->activated(index);
    }

    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<VoiceSettingsView> pane;
};

TEST_F(VoiceSettingsViewTest, AFirstRunShowsTheDefaultsWithTheOutputRowsDisabled)
{
    VoiceSettingsView& view = open();
    EXPECT_FALSE(view.speakToggle()->isChecked());
    EXPECT_FALSE(view.voicePicker()->isEnabled());
    EXPECT_FALSE(view.rateSlider()->isEnabledTo(&view));
    EXPECT_FALSE(view.codeToggle()->isEnabled());
    EXPECT_EQ(view.voicePicker()->currentData().toString(), u"system-default"_s);
    EXPECT_EQ(view.microphonePicker()->currentData().toString(), u"system-default"_s);
    // The default rate sits in the middle of the slider, whatever its number of steps.
    EXPECT_EQ(view.rateSlider()->value(), view.rateSlider()->maximum() / 2);
    EXPECT_FALSE(view.codeToggle()->isChecked());
    EXPECT_FALSE(view.autoSendToggle()->isChecked());
    EXPECT_TRUE(view.autoSendToggle()->isEnabled());
    // No stored microphone: no warning, even with no devices listed.
    EXPECT_FALSE(view.microphoneWarning()->isVisibleTo(&view));
    // Without a listed microphone (no sound server for this test, unless the machine runs one), the
    // pane says that a sound server started after Lumaret needs a restart to be seen.
    EXPECT_EQ(view.noMicrophoneNote()->isVisibleTo(&view), state->microphones().inputDevices().isEmpty());
    EXPECT_TRUE(view.noMicrophoneNote()->text().contains(u"quit Lumaret and open it again"_s));

    // The click has to reach the store and also enable the rows that depend on speech, without the
    // pane being opened again.
    view.speakToggle()->click();
    EXPECT_TRUE(settings().voiceOutputEnabled());
    EXPECT_TRUE(view.voicePicker()->isEnabled());
    EXPECT_TRUE(view.rateSlider()->isEnabledTo(&view));
}

// With no speech engine the pane says so under the switch, whether spoken replies are on or off;
// with one it says nothing.
TEST_F(VoiceSettingsViewTest, WithoutASpeechEngineThePaneSaysRepliesCannotBeReadAloud)
{
    for (const bool on : {false, true}) {
        settings().setVoiceOutputEnabled(on);
        VoiceSettingsView& without = open({}, {});
        EXPECT_TRUE(without.noEngineNote()->isVisibleTo(&without)) << on;
        EXPECT_TRUE(without.noEngineNote()->text().startsWith(u"No text-to-speech engine answered"_s));
        // Where the plug-in is installed, what is missing is most often a voice: it is named too.
        EXPECT_TRUE(without.noEngineNote()->text().contains(u"speech-dispatcher-espeak-ng"_s));
        EXPECT_TRUE(without.speakToggle()->isEnabled()) << "it can still be turned on for when one is installed";
        // This destroys the pane behind `without`, which must not be used from here on.
        VoiceSettingsView& with = open({}, {u"speechd"_s});
        EXPECT_FALSE(with.noEngineNote()->isVisibleTo(&with)) << on;
    }
}

TEST_F(VoiceSettingsViewTest, PickersStoreTheChosenTagAndTheSystemDefaultClearsIt)
{
    // Two voices in different languages, the second with an accent in its name but not in its tag,
    // so that label and tag cannot be mixed up unnoticed.
    VoiceSettingsView& view = open({Voice{u"en-US/Ava"_s, u"Ava"_s, u"en-US"_s, Voice::Quality::standard},
                                    Voice{u"fr-FR/Amelie"_s, u"Amélie"_s, u"fr-FR"_s, Voice::Quality::standard}});
    settings().setVoiceOutputEnabled(true);
    // Entry 0 is not one of the given voices, so they start at 1, labelled with the name and the
    // language in brackets.
    EXPECT_EQ(view.voicePicker()->itemText(1), u"Ava (en-US)"_s);
    EXPECT_EQ(view.voicePicker()->itemText(2), u"Amélie (fr-FR)"_s);

    choose(view.voicePicker(), u"fr-FR/Amelie"_s);
    EXPECT_EQ(settings().voiceIdentifier(), u"fr-FR/Amelie"_s);
    choose(view.voicePicker(), u"system-default"_s);
    // The picker's own tag for the default must not end up in the store as if it were a voice;
    // choosing it leaves no stored value.
    EXPECT_EQ(settings().voiceIdentifier(), std::nullopt);

    // A stored voice that is not listed selects no entry and stays stored.
    settings().setVoiceIdentifier(u"en-GB/Gone"_s);
    // The open picker follows a change made in the store. Showing no entry must not write back, or
    // a voice missing for a while would be lost.
    EXPECT_EQ(view.voicePicker()->currentIndex(), -1);
    EXPECT_EQ(settings().voiceIdentifier(), u"en-GB/Gone"_s);
}

TEST_F(VoiceSettingsViewTest, TheSliderAndTogglesWriteAtOnceAndTurningSpeechOffKeepsTheChoices)
{
    VoiceSettingsView& view = open();
    settings().setVoiceOutputEnabled(true);
    // The stored rate is a fraction of the slider's range: a maximum of 100, for example, would
    // give 25 here and a rate of 0.25.
    view.rateSlider()->setValue(view.rateSlider()->maximum() / 4);
    EXPECT_DOUBLE_EQ(settings().speakingRate(), 0.25);
    view.codeToggle()->click();
    view.autoSendToggle()->click();
    EXPECT_TRUE(settings().speakCodeBlocks());
    EXPECT_TRUE(settings().autoSendTranscription());

    // Turning speech off disables the dependent controls but leaves their values alone, so the
    // same choices are there when it is turned on again.
    view.speakToggle()->click();
    EXPECT_FALSE(settings().voiceOutputEnabled());
    EXPECT_DOUBLE_EQ(settings().speakingRate(), 0.25);
    EXPECT_TRUE(view.codeToggle()->isChecked());
    EXPECT_FALSE(view.codeToggle()->isEnabled());
}

TEST_F(VoiceSettingsViewTest, AStoredMicrophoneThatIsNotConnectedShowsTheWarning)
{
    // Stored before the pane opens, so the warning has to come from the first look at the store
    // and not from a change.
    settings().setMicrophoneUID(u"alsa_input.usb-unplugged"_s);
    VoiceSettingsView& view = open();
    EXPECT_TRUE(view.microphoneWarning()->isVisibleTo(&view));
    EXPECT_EQ(view.microphonePicker()->currentIndex(), -1);
    // Choosing the default removes the stored device, and with it the reason for the warning,
    // which goes at once.
    choose(view.microphonePicker(), u"system-default"_s);
    EXPECT_EQ(settings().microphoneUID(), std::nullopt);
    EXPECT_FALSE(view.microphoneWarning()->isVisibleTo(&view));
}

TEST_F(VoiceSettingsViewTest, PermissionRowsFollowTheServiceAndOpenTheirOwnSettings)
{
    AudioPermissionService& permissions = state->permissions();
    AudioPermissionService::Reading reading;
    reading.microphone = PermissionState::denied;
    reading.speechRecognition = PermissionState::denied;
    reading.speechRecognitionRestricted = true;
    // The reader returns the local variable as it is at the time of the call, so the test changes
    // the system's answer by assigning `reading`.
    permissions.setReader([&] { return reading; });
    QStringList opened;
    // Records which settings page was asked for and returns a sentence, which the pane is expected
    // to show as advice.
    permissions.setSettingsOpener([&](const QString& anchor) -> std::optional<QString> {
        opened.append(anchor);
        return u"Open the sound settings of your desktop."_s;
    });

    VoiceSettingsView& view = open();  // showing the pane reads the permissions
    const auto& mic = view.microphoneRow();
    const auto& speech = view.speechRow();
    EXPECT_TRUE(mic.openSettings->isVisibleTo(&view));
    EXPECT_FALSE(mic.allow->isVisibleTo(&view));
    EXPECT_TRUE(mic.caption->isVisibleTo(&view));
    // Speech is restricted, so its row shows a status text where the microphone row has a button,
    // and its caption opens with its own consequence.
    EXPECT_FALSE(speech.openSettings->isVisibleTo(&view));
    EXPECT_EQ(speech.status->text(), u"Blocked by this computer's settings"_s);
    EXPECT_TRUE(speech.caption->text().startsWith(u"Without it, what you say can be recorded"_s));

    mic.openSettings->click();
    // Just the microphone's page, opened once: the row must not ask for the other permission's
    // settings.
    EXPECT_EQ(opened, QStringList{u"Privacy_Microphone"_s});
    EXPECT_TRUE(view.settingsAdvice()->isVisibleTo(&view));
    EXPECT_EQ(view.settingsAdvice()->text(), u"Open the sound settings of your desktop."_s);

    // Both are now granted and both flags are off. Assigning the variable tells nobody, so the
    // refresh button has to make the pane read again.
    reading = {PermissionState::granted, PermissionState::granted, false, false};
    view.refreshButton()->click();
    EXPECT_EQ(mic.status->text(), u"Allowed"_s);
    EXPECT_TRUE(mic.status->isVisibleTo(&view));
    EXPECT_FALSE(mic.caption->isVisibleTo(&view));
    EXPECT_FALSE(speech.caption->isVisibleTo(&view));
}

// "Allow…" pressed from the keyboard: an answer that is not a grant shows in the row, is said once,
// and the keyboard stays on the row even when the button it was on goes away. A grant only shows.
TEST_F(VoiceSettingsViewTest, AllowThatIsNotGrantedShowsAndSaysWhatItLeftAndKeepsTheKeyboardOnTheRow)
{
    using Permission = AudioPermissionService::Permission;
    using PS = PermissionState;
    // The button that should hold the keyboard after the press; it is not checked in the granted
    // case.
    enum class Focus { allow, openSettings };
    struct Case {
        const char* name;
        Permission permission;
        PS answer;  // the state the system reads after the request
        QString status;  // empty: no status shown
        // Compared as a beginning, so a long caption can be given in part. Empty means that the
        // caption must be hidden.
        QString captionStart;
        Focus focus;
        // The full list of announcements expected from one press, in order; empty means that
        // silence is required.
        QStringList said;
    };
    const QString noMicrophone =
        u"Push to talk stays off until this is allowed. No microphone was found: no sound server offers one. Connect "
        u"a microphone and check that the sound server (PipeWire or PulseAudio) runs for your own account, then try "
        u"again."_s;
    const QString noModel =
        u"Without it, what you say can be recorded but not turned into text. The on-device speech model is not "
        u"installed. Install the on-device speech model (the pocketsphinx-en-us package), then try again."_s;
    // A request that ends in notDetermined keeps the allow button, so state and caption are both
    // announced. A refusal swaps in the settings button, and the keyboard has to move there.
    const Case cases[] = {
        {"no microphone", Permission::microphone, PS::notDetermined, u"Not available"_s, noMicrophone, Focus::allow,
         {u"Microphone: Not available. "_s + noMicrophone}},
        // The button the keyboard moves onto is heard with the caption, so only the state is said.
        {"refused", Permission::microphone, PS::denied, {}, u"Push to talk stays off until this is allowed. The sound"_s,
         Focus::openSettings, {u"Microphone: Denied."_s}},
        {"no speech model", Permission::speechRecognition, PS::notDetermined, u"Not available"_s, noModel, Focus::allow,
         {u"Speech recognition: Not available. "_s + noModel}},
        {"granted", Permission::microphone, PS::granted, u"Allowed"_s, {}, Focus::allow, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPermissionService& permissions = state->permissions();
        AudioPermissionService::Reading reading;
        // Reader and requester share this variable, so an answer given to a request is also what
        // the pane finds when it reads the state afterwards.
        permissions.setReader([&] { return reading; });
        // The conditional names one of the two fields and the answer is assigned to that one,
        // leaving the other permission as it was. The return value says only whether it was
        // granted.
        permissions.setRequester([&](Permission asked) {
            (asked == Permission::microphone ? reading.microphone : reading.speechRecognition) = c.answer;
            return c.answer == PS::granted;
        });
        VoiceSettingsView& view = open();
        view.activateWindow();
        // focusWidget is empty while no window of the application is active, so the focus checks
        // below depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        const auto& row = c.permission == Permission::microphone ? view.microphoneRow() : view.speechRow();
        ASSERT_TRUE(row.allow->isVisibleTo(&view));
        EXPECT_FALSE(row.status->isVisibleTo(&view));

        // Attached once the pane is open, so what opening it may announce is not counted.
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        row.allow->setFocus();
        // The checks follow with no wait, so the request, the new reading and the announcement
        // must all be done when the key press returns.
        QTest::keyClick(row.allow, Qt::Key_Space);

        EXPECT_EQ(row.status->isVisibleTo(&view), !c.status.isEmpty());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(row.status->text(), c.status);
        }
        EXPECT_EQ(row.caption->isVisibleTo(&view), !c.captionStart.isEmpty());
        // An empty beginning matches anything, so in the granted case the visibility check above
        // is the one that counts.
        EXPECT_TRUE(row.caption->text().startsWith(c.captionStart)) << row.caption->text().toStdString();
        QStringList announced;
        for (const QList<QVariant>& call : said)
            announced.append(call.constFirst().toString());
        // Compares the whole list, so an announcement made twice or one too many fails as well as
        // a missing one.
        EXPECT_EQ(announced, c.said);
        if (c.answer != PS::granted) {
            QPushButton* const expected = c.focus == Focus::allow ? row.allow : row.openSettings;
            EXPECT_TRUE(expected->isVisibleTo(&view));
            EXPECT_EQ(QApplication::focusWidget(), expected);
        }

        // Pressing again with nothing new says it again: each press is answered.
        if (c.focus == Focus::allow && c.answer == PS::notDetermined) {
            // The same answer changes nothing in the row, so only a second announcement tells the
            // user that the press was heard. The spy still holds the first one, hence two.
            QTest::keyClick(row.allow, Qt::Key_Space);
            EXPECT_EQ(said.size(), 2);
            EXPECT_EQ(QApplication::focusWidget(), row.allow);
        }
        // The two callbacks refer to variables of this round. The pane that leads to them is
        // closed first, then they are removed before those variables go out of scope.
        pane.reset();
        permissions.setReader({});
        permissions.setRequester({});
    }
}

}  // namespace
