/*
 * Checks the service that holds the app's microphone and speech permissions, and the desktop code
 * that works those states out. The service reaches its surroundings through callbacks: a reader
 * for the system's states, a requester that puts a question, an activator and a settings opener.
 * The tests set these to lambdas over local variables, change the variables as a system would, and
 * then check states, signals, answers and log lines. The desktop functions mostly get their facts
 * as arguments, and one test reads the real machine.
 */
#include "voice/AudioPermissionService.h"
#include "voice/DesktopAudioAccess.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

using Permission = AudioPermissionService::Permission;
using Reading = AudioPermissionService::Reading;
using PS = PermissionState;

// The system's side: the states it reports, and questions that wait for the test to answer them.
struct FakeSystem {
    Reading reading;
    std::vector<Permission> asked;                         // in the order asked
    std::vector<std::function<void(bool)>> pendingAnswers;  // one per question not yet answered

    // Both callbacks keep a pointer to this object, so it must stay where it is for as long as the
    // service may call them. The requester stores the question and returns at once, which leaves
    // the service waiting until the test calls answer.
    void install(AudioPermissionService& service)
    {
        service.setReader([this] { return reading; });
        service.setAsyncRequester([this](Permission permission, std::function<void(bool)> answer) {
            asked.push_back(permission);
            pendingAnswers.push_back(std::move(answer));
        });
    }
    // Answers the oldest open question; the user's choice shows in the system's states.
    void answer(bool granted)
    {
        ASSERT_FALSE(pendingAnswers.empty());
        auto reply = std::move(pendingAnswers.front());
        // The question leaves the queue before the reply runs, because the reply may at once ask
        // the next one and append to both vectors. The erase also settles the index below: with
        // two questions asked and the second being answered, 2 - 0 - 1 gives entry 1.
        pendingAnswers.erase(pendingAnswers.begin());
        PS& state = asked[asked.size() - pendingAnswers.size() - 1] == Permission::microphone ? reading.microphone
                                                                                              : reading.speechRecognition;
        // The state is written before the reply is called, so a service that reads the system
        // again on hearing the answer finds the user's choice there.
        state = granted ? PS::granted : PS::denied;
        reply(granted);
    }
};

TEST(AudioPermissionServiceTest, RefreshTakesTheSystemsStatesAndNotifiesRealChangesOnly)
{
    struct Case {
        const char* name;
        Reading reported;
        Reading held;
        bool allGranted;
    };
    // A restriction outweighs the reported state: a microphone reported as undetermined, or speech
    // reported as granted, is held as denied when its restricted flag is set, while the other
    // permission keeps its state.
    const Case cases[] = {
        {"undetermined", {PS::notDetermined, PS::notDetermined, false, false},
         {PS::notDetermined, PS::notDetermined, false, false}, false},
        {"both granted", {PS::granted, PS::granted, false, false}, {PS::granted, PS::granted, false, false}, true},
        {"microphone restricted by policy", {PS::notDetermined, PS::granted, true, false},
         {PS::denied, PS::granted, true, false}, false},
        {"speech restricted by policy", {PS::granted, PS::granted, false, true},
         {PS::granted, PS::denied, false, true}, false},
        {"microphone denied", {PS::denied, PS::granted, false, false}, {PS::denied, PS::granted, false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPermissionService service;
        Reading system = c.reported;
        service.setReader([&] { return system; });
        QSignalSpy changes(&service, &AudioPermissionService::permissionsChanged);
        service.refresh();
        EXPECT_EQ(service.microphone(), c.held.microphone);
        EXPECT_EQ(service.speechRecognition(), c.held.speechRecognition);
        EXPECT_EQ(service.microphoneRestricted(), c.held.microphoneRestricted);
        EXPECT_EQ(service.speechRecognitionRestricted(), c.held.speechRecognitionRestricted);
        EXPECT_EQ(service.allGranted(), c.allGranted);
        // The service starts out equal to an empty Reading, so the undetermined row brings no
        // signal. The other rows bring one signal for the whole reading, even where several fields
        // change.
        EXPECT_EQ(changes.count(), c.held == Reading{} ? 0 : 1);
        service.refresh();
        EXPECT_EQ(changes.count(), c.held == Reading{} ? 0 : 1) << "an unchanged reading notifies nobody";
    }

    // A change made in the system's settings shows at the next refresh, without any request.
    AudioPermissionService service;
    Reading system{PS::denied, PS::granted, false, false};
    int asked = 0;
    service.setReader([&] { return system; });
    service.setRequester([&](Permission) { return ++asked, true; });
    service.refresh();
    system.microphone = PS::granted;
    service.refresh();
    EXPECT_TRUE(service.allGranted());
    EXPECT_EQ(asked, 0);
}

TEST(AudioPermissionServiceTest, EnsureAccessAsksForWhatIsUndeterminedOneQuestionAtATime)
{
    struct Case {
        const char* name;
        Reading start;
        std::vector<bool> answers;        // the user's answers, in order
        std::vector<Permission> asked;    // the questions shown, in order
        bool result;
    };
    // An empty start means that both states are undetermined. A refused microphone does not end
    // the round: speech is still asked about, and the result is false because both must be
    // granted. Denied or restricted permissions get no question.
    const Case cases[] = {
        {"both undetermined, both allowed", {}, {true, true}, {Permission::microphone, Permission::speechRecognition},
         true},
        {"both undetermined, speech refused", {}, {true, false},
         {Permission::microphone, Permission::speechRecognition}, false},
        {"both undetermined, microphone refused", {}, {false, true},
         {Permission::microphone, Permission::speechRecognition}, false},
        {"microphone denied, speech undetermined", {PS::denied, PS::notDetermined, false, false}, {true},
         {Permission::speechRecognition}, false},
        {"microphone restricted, speech undetermined", {PS::notDetermined, PS::notDetermined, true, false}, {true},
         {Permission::speechRecognition}, false},
        {"speech undetermined only", {PS::granted, PS::notDetermined, false, false}, {true},
         {Permission::speechRecognition}, true},
        {"both decided and granted", {PS::granted, PS::granted, false, false}, {}, {}, true},
        {"both decided, speech denied", {PS::granted, PS::denied, false, false}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPermissionService service;
        FakeSystem system;
        system.reading = c.start;
        system.install(service);
        service.refresh();

        std::optional<bool> result;
        service.ensureAccess([&](bool granted) { result = granted; });
        // Follows the chain one link at a time. With answers {true, false} the microphone question
        // is open first, its answer brings up the speech question, and the second answer completes
        // the call with false. Rows with no answers skip the loop and must have their result
        // already.
        for (size_t i = 0; i < c.answers.size(); ++i) {
            // The next question shows only once the one before it has been answered.
            ASSERT_EQ(system.pendingAnswers.size(), 1u);
            EXPECT_FALSE(result.has_value());
            system.answer(c.answers[i]);
        }
        EXPECT_TRUE(system.pendingAnswers.empty());
        EXPECT_EQ(system.asked, c.asked);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(service.allGranted(), c.result);
    }
}

TEST(AudioPermissionServiceTest, AnAnswerFromAnotherThreadCountsOnceAndLandsOnTheMainThread)
{
    AudioPermissionService service;
    Reading system;
    service.setReader([&] { return system; });
    std::function<void(bool)> answer;
    service.setAsyncRequester([&](Permission, std::function<void(bool)> reply) { answer = std::move(reply); });

    std::vector<std::pair<bool, bool>> calls;  // (granted, on the main thread)
    service.requestMicrophone([&](bool granted) { calls.emplace_back(granted, QThread::currentThread() == service.thread()); });
    ASSERT_TRUE(answer);
    // The state is written before the answer, and the thread is joined before the main thread goes
    // on, so the two threads do not touch the shared variables at the same time.
    std::thread systemThread([&] {
        system.microphone = PS::granted;
        answer(true);
        answer(false);  // a second answer is ignored
    });
    systemThread.join();
    EXPECT_TRUE(calls.empty()) << "the answer waits for the main thread";
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !calls.empty(); }));
    // Gives a second answer a last chance to arrive, so that the count of one below means it was
    // dropped and is not just late.
    QCoreApplication::processEvents();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(true, true));
    EXPECT_EQ(service.microphone(), PS::granted);

    // An answer for a service that is gone reaches nobody.
    std::function<void(bool)> late;
    bool called = false;
    {
        AudioPermissionService gone;
        gone.setAsyncRequester([&](Permission, std::function<void(bool)> reply) { late = std::move(reply); });
        gone.requestSpeechRecognition([&](bool) { called = true; });
    }
    // The reply has outlived its service, which was destroyed at the end of the block above. The
    // caller's callback must not run, even after the event loop has had its turn.
    late(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(AudioPermissionServiceTest, RequestsBringTheAppForwardOnlyForAQuestionAndLogTheResult)
{
    LogCapture log("permissions");
    AudioPermissionService service;
    // One permission is open and the other decided, so the two requests below take different
    // paths: the first puts a question, the second is answered without one.
    Reading system{PS::notDetermined, PS::denied, false, false};
    service.setReader([&] { return system; });
    int activations = 0;
    service.setActivator([&] { ++activations; });
    // This requester answers on the spot, so both callbacks have run by the time the answers are
    // compared, with no event processing in between.
    service.setRequester([&](Permission permission) {
        if (permission == Permission::microphone)
            system.microphone = PS::granted;
        return permission == Permission::microphone;
    });
    service.refresh();

    std::vector<bool> answers;
    service.requestMicrophone([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(activations, 1);
    service.requestSpeechRecognition([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(activations, 1) << "a denied permission shows no question";
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // With a reader the states are the system's: the refused request leaves speech as reported.
    EXPECT_EQ(service.microphone(), PS::granted);
    EXPECT_EQ(service.speechRecognition(), PS::denied);
    // The result line tells the two paths apart: the answered question logs true, while the
    // permission that was already denied logs denied.
    EXPECT_EQ(log.lines(), (QStringList{u"Requesting microphone permission"_s, u"Microphone permission result: true"_s,
                                        u"Requesting speech recognition permission"_s,
                                        u"Speech recognition permission result: denied"_s}));
}

TEST(AudioPermissionServiceTest, OpeningSettingsTellsObserversAndPassesOnTheOpenersAdvice)
{
    AudioPermissionService service;
    QSignalSpy requested(&service, &AudioPermissionService::privacySettingsRequested);
    QSignalSpy unavailable(&service, &AudioPermissionService::privacySettingsUnavailable);
    service.openPrivacySettings(u"Privacy_Microphone"_s);  // no opener: only observers hear of it
    EXPECT_EQ(requested.count(), 1);
    EXPECT_EQ(unavailable.count(), 0);

    QStringList opened;
    // The opener's return value decides: after nullopt no further signal follows, while a text is
    // advice that is passed on with the anchor in privacySettingsUnavailable.
    service.setSettingsOpener([&](const QString& anchor) -> std::optional<QString> {
        opened.append(anchor);
        if (anchor == u"Privacy_SpeechRecognition"_s)
            return u"Install the model."_s;
        return std::nullopt;
    });
    service.openPrivacySettings(u"Privacy_Microphone"_s);
    EXPECT_EQ(unavailable.count(), 0);
    service.openPrivacySettings(u"Privacy_SpeechRecognition"_s);
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_EQ(unavailable.at(0).at(0).toString(), u"Privacy_SpeechRecognition"_s);
    EXPECT_EQ(unavailable.at(0).at(1).toString(), u"Install the model."_s);
    EXPECT_EQ(opened, (QStringList{u"Privacy_Microphone"_s, u"Privacy_SpeechRecognition"_s}));
    EXPECT_EQ(service.microphone(), PS::notDetermined) << "opening settings touches no state";
}

// --- What the states mean on this desktop ---

TEST(DesktopAudioAccessTest, TheMicrophoneIsGrantedByAnInputDeviceAndDeniedByARefusingServer)
{
    using DesktopAudioAccess::SoundServer;
    struct Case {
        bool hasInput;
        SoundServer server;
        PS expected;
    };
    // A refusing server outranks an input device, as the last row shows. With a server present the
    // device decides, and with no device the state stays undetermined whether the server is
    // present or absent.
    const Case cases[] = {
        {true, SoundServer::present, PS::granted},
        {false, SoundServer::present, PS::notDetermined},  // a server without a microphone: plug one in, ask again
        {false, SoundServer::absent, PS::notDetermined},
        {false, SoundServer::refused, PS::denied},
        {true, SoundServer::refused, PS::denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasInput << " " << int(c.server));
        EXPECT_EQ(DesktopAudioAccess::microphoneState(c.hasInput, c.server), c.expected);
    }
}

TEST(DesktopAudioAccessTest, SpeechRecognitionIsGrantedOnlyWhenTheWholeModelIsInstalled)
{
    TestSupport::TemporaryFolder folder;
    const QDir model(folder.path());
    EXPECT_EQ(DesktopAudioAccess::speechRecognitionState(model.filePath(u"missing"_s)), PS::notDetermined);
    // The state is checked before each file is added, so an empty folder and one with just one or
    // two of the three files count as undetermined. An incomplete model is not a denial.
    for (const QString& name : {u"en-us/mdef"_s, u"en-us.lm.bin"_s, u"cmudict-en-us.dict"_s}) {
        EXPECT_EQ(DesktopAudioAccess::speechRecognitionState(model.path()), PS::notDetermined)
            << "before " << name.toStdString();
        folder.write(name, "x");
    }
    EXPECT_EQ(DesktopAudioAccess::speechRecognitionState(model.path()), PS::granted);
}

TEST(DesktopAudioAccessTest, SettingsOpenTheSoundSettingsThatExistOrSayWhatToDo)
{
    using DesktopAudioAccess::Command;
    struct Case {
        const char* name;
        QString anchor;
        QStringList installed;
        std::optional<Command> command;
        bool advice;
    };
    // The first row has two programs installed and expects pavucontrol, which fixes the order of
    // preference. Advice depends on the anchor alone: it is there for the microphone even when a
    // command exists, there for speech, and absent for an unknown or empty anchor.
    const Case cases[] = {
        {"pavucontrol first", u"Privacy_Microphone"_s, {u"pavucontrol"_s, u"gnome-control-center"_s},
         Command{u"/usr/bin/pavucontrol"_s, {u"--tab=4"_s}}, true},
        {"GNOME", u"Privacy_Microphone"_s, {u"gnome-control-center"_s},
         Command{u"/usr/bin/gnome-control-center"_s, {u"sound"_s}}, true},
        {"KDE", u"Privacy_Microphone"_s, {u"systemsettings"_s},
         Command{u"/usr/bin/systemsettings"_s, {u"kcm_pulseaudio"_s}}, true},
        {"no sound settings", u"Privacy_Microphone"_s, {}, std::nullopt, true},
        {"speech has no settings", u"Privacy_SpeechRecognition"_s, {u"pavucontrol"_s}, std::nullopt, true},
        {"unknown anchor", u"Privacy_Camera"_s, {u"pavucontrol"_s}, std::nullopt, false},
        {"no anchor", QString(), {u"pavucontrol"_s}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of a lookup on the real system: a full path when the program is in the
        // row's list, an empty string when it is not. The result then does not depend on what this
        // machine has installed.
        const auto find = [&](const QString& program) {
            return c.installed.contains(program) ? u"/usr/bin/"_s + program : QString();
        };
        EXPECT_EQ(DesktopAudioAccess::settingsCommand(c.anchor, find), c.command);
        EXPECT_EQ(DesktopAudioAccess::settingsAdvice(c.anchor).has_value(), c.advice);
    }
}

TEST(DesktopAudioAccessTest, ReadingThisComputerGivesAStateForEachPermissionAndNeverARestriction)
{
    // Whatever this machine has (often no sound server at all), a reading must not fail, and a
    // request answers what the reading says.
    const Reading reading = DesktopAudioAccess::read();
    EXPECT_FALSE(reading.microphoneRestricted);
    EXPECT_FALSE(reading.speechRecognitionRestricted);
    EXPECT_EQ(DesktopAudioAccess::request(Permission::speechRecognition),
              reading.speechRecognition == PS::granted);
}

}  // namespace
