/*
 * Drives the push-to-talk service through whole recordings without a microphone, a real recogniser
 * or real time. A harness replaces its surroundings with fakes, stores the answers of start and
 * stop, and runs the event loop until workers and queued messages are done. A table of scripts
 * compares exact breadcrumbs and the end state, and a second table covers starts that fail. The
 * remaining tests look at the audio path, the parking of engines between recordings, and a stop
 * still waiting when the service goes.
 */
#include "voice/SpeechRecognitionService.h"

#include "FakeAudioCaptureEngine.h"
#include "FakeSpeechRecognizer.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/MainThread.h"
#include "support/Task.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <variant>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A push-to-talk service over fake engines and a fake recogniser, with a manual clock, that keeps
// every breadcrumb and every answer of start and stop.
class Harness {
public:
    // The callbacks capture this and read the harness fields when the service calls them, so a
    // test may change `reading`, `microphone` or `configureEngine` between two starts and the next
    // one sees it.
    Harness()
    {
        permissions.setReader([this] { return reading; });
        service.setClock(clock);
        service.setRecognizerFactory(FakeSpeechRecognizer::factory(script));
        // The engine is configured before the service gets it, and the second holder in `engines`
        // keeps it alive after the service drops it, so a test can still ask it for its tap and
        // running state.
        service.setEngineFactory([this]() -> std::shared_ptr<AudioCaptureEngine> {
            auto engine = std::make_shared<FakeAudioCaptureEngine>();
            if (configureEngine)
                configureEngine(*engine);
            engines.push_back(engine);
            return engine;
        });
        service.setBreadcrumbWriter([this](const QString& line) { breadcrumbs.append(line); });
        service.setStartSound([this] { ++pops; });
        service.setPreferredDeviceUID([this] { return microphone; });
        QObject::connect(&service, &SpeechRecognitionService::isRecordingChanged, [this](bool recording) {
            if (recording)
                ++recordingBegan;
        });
    }
    // The order matters. A worker held in waitWhileHeld() must be let go first, or settle() would
    // wait for a task that cannot finish. The token goes last: `stops` is declared after `service`
    // and destroyed before it, so a late answer would otherwise write into a vector that is gone.
    ~Harness()
    {
        releaseStops();
        settle();
        m_alive.reset();  // a stop still waiting is answered when the service goes, after this
    }

    void start()
    {
        // The slot is made before the call and found by index, so an answer given inside the call
        // has a place to go, and a later start() that makes the vector grow leaves no dangling
        // reference in the callback.
        const size_t index = starts.size();
        starts.emplace_back();
        service.start([this, index, alive = std::weak_ptr<int>(m_alive)](std::optional<AudioError> error) {
            if (alive.lock())
                starts[index] = std::move(error);
        });
    }
    void stop()
    {
        const size_t index = stops.size();
        stops.emplace_back();
        service.stopRecording([this, index, alive = std::weak_ptr<int>(m_alive)](const QString& transcript) {
            if (alive.lock())
                stops[index] = transcript;
        });
    }
    bool waitStarted()
    {
        return TestSupport::processEventsUntil([this] { return !starts.empty() && starts.back().has_value(); });
    }
    bool waitStopped()
    {
        // Looks at the newest stop alone. With two stops pending it can return true while the
        // first still waits, which is why scripts also count answers with StopsAnswered.
        return TestSupport::processEventsUntil([this] { return !stops.empty() && stops.back().has_value(); });
    }
    // Runs everything already queued for the main thread.
    void flush()
    {
        // Posts a marker behind the messages already queued and runs the loop until the marker is
        // handled. Messages that those handlers post in turn land behind it and may still be
        // waiting afterwards.
        bool reached = false;
        MainThread::post([&reached] { reached = true; });
        TestSupport::processEventsUntil([&reached] { return reached; });
    }
    // Waits for every worker (engine preparations and stops) and for what they posted.
    void settle()
    {
        // A worker may post its result just before it ends, hence this order: once the count is
        // zero, what the workers posted is in the queue, and the flush delivers it. Flushing first
        // could miss a result posted later.
        TestSupport::processEventsUntil([] { return Task::runningCount() == 0; });
        flush();
    }

    // Holds every engine stop on its worker until releaseStops().
    void holdStops()
    {
        const std::lock_guard lock(m_holdMutex);
        m_holding = true;
    }
    void releaseStops()
    {
        {
            const std::lock_guard lock(m_holdMutex);
            m_holding = false;
        }
        m_released.notify_all();
    }
    // Called on the worker from the fake engine's stop hook. The predicate is checked before
    // waiting, so a script that holds nothing passes straight through, and a wake-up without a
    // release goes back to waiting.
    void waitWhileHeld()
    {
        std::unique_lock lock(m_holdMutex);
        m_released.wait(lock, [this] { return !m_holding; });
    }

    ManualClock clock;
    AudioPermissionService::Reading reading{PermissionState::granted, PermissionState::granted, false, false};
    AudioPermissionService permissions;
    SpeechRecognitionService service{permissions};
    std::shared_ptr<FakeSpeechRecognizer::Script> script = std::make_shared<FakeSpeechRecognizer::Script>();
    std::function<void(FakeAudioCaptureEngine&)> configureEngine;
    std::vector<std::shared_ptr<FakeAudioCaptureEngine>> engines;
    std::optional<QString> microphone;
    QStringList breadcrumbs;
    int pops = 0;
    int recordingBegan = 0;
    // Two layers give three states: an empty outer value means not answered yet, an outer value
    // with an empty inner one means answered without an error, and a full inner value is the
    // error.
    std::vector<std::optional<std::optional<AudioError>>> starts;
    std::vector<std::optional<QString>> stops;

private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::mutex m_holdMutex;
    std::condition_variable m_released;
    bool m_holding = false;
};

// --- Scripted steps of the state table ---
struct Start {};
struct AwaitStart {};
struct Stop {};
// A waiting stop is answered by a final result, a recogniser error, the clock, or a new start that
// supersedes it. The script has to contain one of these first, unless the stop is one that returns
// at once.
struct AwaitStop {};
// Gives no transcript. While a stop is waiting it changes nothing: that stop keeps its session and
// is answered later by the final result.
struct Cancel {};
struct Settle {};
// Weaker than Settle: it delivers what is queued but does not wait for workers. A script that
// holds an engine stop needs it, because Settle would wait for the held worker. The last row uses
// it to show that a start has got no further than its first breadcrumb.
struct Flush {};
// A result of recognition `index` (the latest when negative), handled before the next step unless
// `queued`.
struct Partial { QString text; int index = -1; bool queued = false; };
struct Final { QString text; };
struct Failure { QString description; };
struct Advance { std::chrono::milliseconds by; };
struct Microphone { std::optional<QString> uid; };
struct HoldStops {};
struct ReleaseStops {};
// The number of stops that have answered so far.
struct StopsAnswered { size_t count; };
// The newest breadcrumb so far.
struct Check { QString lastBreadcrumb; };
using Step = std::variant<Start, AwaitStart, Stop, AwaitStop, Cancel, Settle, Flush, Partial, Final, Failure, Advance,
                          Microphone, HoldStops, ReleaseStops, StopsAnswered, Check>;

struct StateCase {
    const char* name;
    std::vector<Step> steps;
    QStringList breadcrumbs;
    std::vector<QString> transcripts;  // what each stop returned, in order
    bool recording = false;
    QString partial;
    // Set when the recogniser fails before there are words: an error at chars=0 is kept, while
    // "Decoder broke" after "hi" leaves this empty.
    std::optional<QString> lastFailure;
    // False covers two situations: the engine was dropped, as after silence or a discarded
    // warm-up, or a session that is recording now has it in use.
    bool engineParked = false;
    // A reused engine does not add to this count: two recordings on "usb-1" give 1, while "usb-1"
    // followed by "usb-2" gives 2.
    int enginesMade = 1;
    // One for each session that got as far as recording. A start discarded during the warm-up
    // gives 0, although its engine was made and started.
    int pops = 0;
};

// Picks the branch at compile time by the step's type. There is no final else, so a new step type
// without a branch of its own would compile and do nothing. A failed ASSERT returns from the
// lambda only, so the caller has to look for a fatal failure before it goes on.
void run(Harness& h, const Step& step)
{
    std::visit(
        [&h](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Start>) {
                h.start();
            } else if constexpr (std::is_same_v<S, AwaitStart>) {
                ASSERT_TRUE(h.waitStarted());
            } else if constexpr (std::is_same_v<S, Stop>) {
                h.stop();
            } else if constexpr (std::is_same_v<S, AwaitStop>) {
                ASSERT_TRUE(h.waitStopped());
            } else if constexpr (std::is_same_v<S, Cancel>) {
                h.service.cancel();
            } else if constexpr (std::is_same_v<S, Settle>) {
                h.settle();
            } else if constexpr (std::is_same_v<S, Flush>) {
                h.flush();
            } else if constexpr (std::is_same_v<S, Partial>) {
                ASSERT_FALSE(h.script->recognitions.empty());
                auto recognition = s.index < 0 ? h.script->latest() : h.script->recognitions.at(size_t(s.index));
                recognition->partial(s.text);
                // A queued result stays in the main thread's queue while the next step runs. The
                // row with "late" uses this to let Start begin session 2 before the result of
                // session 1 is handled.
                if (!s.queued)
                    h.flush();
            } else if constexpr (std::is_same_v<S, Final>) {
                ASSERT_NE(h.script->latest(), nullptr);
                h.script->latest()->final(s.text);
                h.flush();
            } else if constexpr (std::is_same_v<S, Failure>) {
                ASSERT_NE(h.script->latest(), nullptr);
                h.script->latest()->error(s.description);
                h.flush();
            } else if constexpr (std::is_same_v<S, Advance>) {
                // The flush lets what the new time set off reach the main thread before the next
                // step, as when 1199ms and then 1ms complete the wait of 1.2 seconds.
                h.clock.advance(s.by);
                h.flush();
            } else if constexpr (std::is_same_v<S, Microphone>) {
                h.microphone = s.uid;
            } else if constexpr (std::is_same_v<S, HoldStops>) {
                h.holdStops();
            } else if constexpr (std::is_same_v<S, ReleaseStops>) {
                h.releaseStops();
            } else if constexpr (std::is_same_v<S, Check>) {
                ASSERT_FALSE(h.breadcrumbs.isEmpty());
                EXPECT_EQ(h.breadcrumbs.last(), s.lastBreadcrumb);
            } else if constexpr (std::is_same_v<S, StopsAnswered>) {
                h.flush();
                size_t answered = 0;
                for (const auto& stop : h.stops)
                    answered += stop.has_value() ? 1 : 0;
                EXPECT_EQ(answered, s.count);
            }
        },
        step);
}

// The manual clock moves on Advance steps alone, so the durations in the breadcrumbs are 0ms
// whatever the real speed. These strings must stay above the table: within one file such objects
// are initialised in the order they are defined, and the table copies them while it is built.
const QString started1 = u"start requested (isRecording=false)"_s;
const QString checking1 = u"session 1: checking permissions"_s;
const QString cold1 = u"session 1: engine started in 0ms (cold)"_s;

// The values after the transcripts read: recording, partial text, failure, engine parked, engines
// made, sounds. In the timeout row "hi" is known when the stop begins; at 1199ms no stop has
// answered, at 1200ms it answers "hi", logged as 2 chars, and the later "hi there" adds no
// breadcrumb. Words decide about the engine: a stop that completes with them parks it for the next
// start, while an empty transcript drops it.
const std::vector<StateCase> stateCases = {
    {"recording with words: partial results, then the final transcript",
     {Start{}, AwaitStart{}, Partial{u"hello"_s}, Partial{u"hello world"_s}, Stop{}, Final{u"hello world"_s},
      AwaitStop{}},
     {started1, checking1, cold1, u"session 1: final result, chars=11"_s,
      u"stop: session 1 complete, returning 11 chars"_s},
     {u"hello world"_s}, false, {}, std::nullopt, true, 1, 1},
    {"silence: the final result is empty and the parked engine is dropped",
     {Start{}, AwaitStart{}, Stop{}, Final{QString()}, AwaitStop{}},
     {started1, checking1, cold1, u"session 1: final result, chars=0"_s,
      u"stop: session 1 was silent — discarding reusable engine for a cold rebind"_s,
      u"stop: session 1 complete, returning 0 chars"_s},
     {QString()}, false, {}, std::nullopt, false, 1, 1},
    {"the final wait ends after 1.2 seconds with the words so far; a later final result is not returned",
     {Start{}, AwaitStart{}, Partial{u"hi"_s}, Stop{}, Advance{1199ms}, StopsAnswered{0}, Advance{1ms}, AwaitStop{},
      Final{u"hi there"_s}},
     {started1, checking1, cold1, u"stop: session 1 complete, returning 2 chars"_s},
     {u"hi"_s}, false, {}, std::nullopt, true, 1, 1},
    {"silence with no final result: the wait ends after 1.2 seconds",
     {Start{}, AwaitStart{}, Stop{}, Advance{1200ms}, AwaitStop{}},
     {started1, checking1, cold1, u"stop: session 1 was silent — discarding reusable engine for a cold rebind"_s,
      u"stop: session 1 complete, returning 0 chars"_s},
     {QString()}, false, {}, std::nullopt, false, 1, 1},
    {"released before the engine is ready: the stop returns at once and the start discards",
     {Start{}, Stop{}, AwaitStop{}, AwaitStart{}, Settle{}},
     {started1, checking1, u"stop: not recording (early), returning 0 chars"_s, cold1,
      u"session 1: DISCARDED (released during warm-up)"_s},
     {QString()}, false, {}, std::nullopt, false, 1, 0},
    {"cancelled during the warm-up: the start discards",
     {Start{}, Cancel{}, AwaitStart{}, Settle{}},
     {started1, checking1, cold1, u"session 1: DISCARDED (released during warm-up)"_s},
     {}, false, {}, std::nullopt, false, 1, 0},
    {"cancel while recording: no transcript, the engine stays parked for a reused start",
     {Start{}, AwaitStart{}, Partial{u"hel"_s}, Cancel{}, Partial{u"hello"_s, 0}, Settle{}, Start{}, AwaitStart{}},
     {started1, checking1, cold1, u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s,
      u"session 2: checking permissions"_s, u"session 2: engine started in 0ms (reused)"_s},
     {}, true, {}, std::nullopt, false, 1, 2},
    {"a start while recording changes nothing",
     {Start{}, AwaitStart{}, Start{}, AwaitStart{}},
     {started1, checking1, cold1, u"start requested (isRecording=true)"_s},
     {}, true, {}, std::nullopt, false, 1, 1},
    {"two recordings with words on the same microphone: the second reuses the engine",
     {Microphone{u"usb-1"_s}, Start{}, AwaitStart{}, Partial{u"one"_s}, Stop{}, Final{u"one"_s}, AwaitStop{}, Start{},
      AwaitStart{}},
     {started1, checking1, cold1, u"session 1: final result, chars=3"_s, u"stop: session 1 complete, returning 3 chars"_s,
      u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s, u"session 2: checking permissions"_s,
      u"session 2: engine started in 0ms (reused)"_s},
     {u"one"_s}, true, {}, std::nullopt, false, 1, 2},
    {"another microphone chosen between two recordings: the second starts cold",
     {Microphone{u"usb-1"_s}, Start{}, AwaitStart{}, Partial{u"one"_s}, Stop{}, Final{u"one"_s}, AwaitStop{},
      Microphone{u"usb-2"_s}, Start{}, AwaitStart{}},
     {started1, checking1, cold1, u"session 1: final result, chars=3"_s, u"stop: session 1 complete, returning 3 chars"_s,
      u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s, u"session 2: checking permissions"_s,
      u"session 2: engine started in 0ms (cold)"_s},
     {u"one"_s}, true, {}, std::nullopt, false, 2, 2},
    {"a new press while the stop waits: that stop returns the words so far as superseded",
     {Start{}, AwaitStart{}, Partial{u"first"_s}, Stop{}, Settle{}, Start{}, AwaitStop{}, AwaitStart{}},
     {started1, checking1, cold1, u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s,
      u"session 2: checking permissions"_s, u"stop: session 1 superseded; skipping teardown, returning 5 chars"_s,
      u"session 2: engine started in 0ms (reused)"_s},
     {u"first"_s}, true, {}, std::nullopt, false, 1, 2},
    {"a result of the previous session that arrives after the next one began changes nothing",
     {Start{}, AwaitStart{}, Stop{}, Settle{}, Partial{u"late"_s, 0, true}, Start{}, AwaitStop{}, AwaitStart{}},
     {started1, checking1, cold1, u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s,
      u"session 2: checking permissions"_s, u"stop: session 1 superseded; skipping teardown, returning 0 chars"_s,
      u"session 2: engine started in 0ms (reused)"_s},
     {QString()}, true, {}, std::nullopt, false, 1, 2},
    {"a recogniser error before any words: the failure is kept and the stop returns nothing",
     {Start{}, AwaitStart{}, Failure{u"No speech detected"_s}, Stop{}, Advance{1200ms}, AwaitStop{}},
     {started1, checking1, cold1, u"session 1: recognizer error while isRecording=true, chars=0: No speech detected"_s,
      u"stop: session 1 was silent — discarding reusable engine for a cold rebind"_s,
      u"stop: session 1 complete, returning 0 chars"_s},
     {QString()}, false, {}, u"No speech detected"_s, false, 1, 1},
    {"a recogniser error after words: no failure is kept and the stop returns the words",
     {Start{}, AwaitStart{}, Partial{u"hi"_s}, Failure{u"Decoder broke"_s}, Stop{}, Advance{1200ms}, AwaitStop{}},
     {started1, checking1, cold1, u"session 1: recognizer error while isRecording=true, chars=2: Decoder broke"_s,
      u"stop: session 1 complete, returning 2 chars"_s},
     {u"hi"_s}, false, {}, std::nullopt, true, 1, 1},
    {"a recogniser error while the stop waits ends the wait at once",
     {Start{}, AwaitStart{}, Partial{u"hey"_s}, Stop{}, Failure{u"Decoder broke"_s}, AwaitStop{}},
     {started1, checking1, cold1, u"session 1: recognizer error while isRecording=false, chars=3: Decoder broke"_s,
      u"stop: session 1 complete, returning 3 chars"_s},
     {u"hey"_s}, false, {}, std::nullopt, true, 1, 1},
    {"a second stop while the first waits returns at once; a cancel then changes nothing",
     {Start{}, AwaitStart{}, Partial{u"ok"_s}, Stop{}, Stop{}, AwaitStop{}, StopsAnswered{1}, Cancel{},
      StopsAnswered{1}, Final{u"ok"_s}, StopsAnswered{2}},
     {started1, checking1, cold1, u"stop: not recording (early), returning 2 chars"_s,
      u"session 1: final result, chars=2"_s, u"stop: session 1 complete, returning 2 chars"_s},
     {u"ok"_s, u"ok"_s}, false, {}, std::nullopt, true, 1, 1},
    {"a start waits for the previous engine's stop before it checks anything",
     {Start{}, AwaitStart{}, HoldStops{}, Partial{u"a"_s}, Stop{}, Final{u"a"_s}, AwaitStop{}, Start{}, Flush{},
      Check{u"start requested (isRecording=false)"_s}, ReleaseStops{}, AwaitStart{}},
     {started1, checking1, cold1, u"session 1: final result, chars=1"_s, u"stop: session 1 complete, returning 1 chars"_s,
      u"start requested (isRecording=false)"_s, u"prior teardown awaited 0ms"_s, u"session 2: checking permissions"_s,
      u"session 2: engine started in 0ms (reused)"_s},
     {u"a"_s}, true, {}, std::nullopt, false, 1, 2},
};

class SpeechRecognitionStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(SpeechRecognitionStateTest, FollowsTheScript)
{
    const StateCase& c = GetParam();
    SCOPED_TRACE(c.name);
    Harness h;
    h.configureEngine = [&h](FakeAudioCaptureEngine& engine) {
        engine.setOnStop([&h] { h.waitWhileHeld(); });
    };
    for (const Step& step : c.steps) {
        run(h, step);
        // A failed ASSERT in run() ends that step alone. Without this check the next steps would
        // go on from a state they do not expect, such as asking for a result from a recognition
        // that does not exist.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_EQ(h.breadcrumbs, c.breadcrumbs);
    std::vector<QString> transcripts;
    for (const auto& stop : h.stops) {
        ASSERT_TRUE(stop.has_value());
        transcripts.push_back(*stop);
    }
    EXPECT_EQ(transcripts, c.transcripts);
    for (const auto& start : h.starts) {
        ASSERT_TRUE(start.has_value());
        // A start that was discarded, or that came during a recording, still answers, and without
        // an error. A recogniser error during a recording shows up in lastFailureMessage() and not
        // here.
        EXPECT_FALSE(start->has_value()) << start->value().message().toStdString();
    }
    EXPECT_EQ(h.service.isRecording(), c.recording);
    EXPECT_EQ(h.service.isEngineLive(), c.recording);
    EXPECT_EQ(h.service.partialTranscript(), c.partial);
    EXPECT_EQ(h.service.lastFailureMessage(), c.lastFailure);
    EXPECT_EQ(h.service.hasReusableEngine(), c.engineParked);
    EXPECT_EQ(static_cast<int>(h.engines.size()), c.enginesMade);
    EXPECT_EQ(h.pops, c.pops);
    EXPECT_EQ(h.recordingBegan, c.pops) << "recording begins exactly when the sound plays";
}

INSTANTIATE_TEST_SUITE_P(Script, SpeechRecognitionStateTest, ::testing::ValuesIn(stateCases),
                         [](const ::testing::TestParamInfo<StateCase>& param) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // which rules out the sentences in `name`. The first row becomes
                             // case0, and SCOPED_TRACE adds its sentence when a check fails.
                             return "case" + std::to_string(param.index);
                         });

TEST(SpeechRecognitionServiceTest, PublishesTheWordsWhileRecordingAndCountsWithoutWords)
{
    Harness h;
    h.start();
    ASSERT_TRUE(h.waitStarted());
    EXPECT_TRUE(h.service.isRecording());
    EXPECT_TRUE(h.service.isEngineLive());
    h.script->latest()->partial(u"good morning"_s);
    h.flush();
    EXPECT_EQ(h.service.partialTranscript(), u"good morning"_s);
    EXPECT_EQ(h.service.latestTranscript(), u"good morning"_s);
    h.stop();
    // Checked without running the event loop: the stop marks the engine as no longer live inside
    // the call, before the final result arrives.
    EXPECT_FALSE(h.service.isEngineLive());
    h.script->latest()->final(u"good morning"_s);
    ASSERT_TRUE(h.waitStopped());
    EXPECT_EQ(h.service.partialTranscript(), QString()) << "emptied at teardown";
    // The voice log counts the words; it never holds them.
    for (const QString& line : h.breadcrumbs)
        EXPECT_FALSE(line.contains(u"morning"_s)) << line.toStdString();
}

TEST(SpeechRecognitionServiceTest, FeedsTheCapturedAudioToTheRecognitionAndEndsItAtTheStop)
{
    Harness h;
    h.start();
    ASSERT_TRUE(h.waitStarted());
    ASSERT_EQ(h.engines.size(), 1u);
    FakeAudioCaptureEngine& engine = *h.engines.front();
    EXPECT_EQ(engine.framesPerBuffer(), 1024);
    ASSERT_TRUE(engine.push(engine.silence(1024)));
    auto request = h.script->latest()->request;
    EXPECT_TRUE(request->reportsPartialResults);
    EXPECT_TRUE(request->requiresOnDeviceRecognition);
    const std::optional<AudioBuffer> buffer = request->next({});
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->samples.size(), 2048);
    h.stop();
    EXPECT_FALSE(request->next({}).has_value()) << "the stop ends the audio";
    // The engine is stopped and its tap removed on a worker, so both can be checked only after it
    // is done.
    h.settle();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.hasTap());
}

// --- Failures of the start ---

struct StartFailureCase {
    const char* name;
    // Runs on a harness that is wired but not started, so it can change the permissions, the
    // recogniser script, the configuration of engines still to be made, or the engine factory
    // itself.
    std::function<void(Harness&)> arrange;
    AudioError::Kind expected;
    // Tells how far the start got. The three engine failures write no line of their own, so their
    // last one is still "checking permissions"; the refusals and recogniser failures name their
    // cause.
    QString lastBreadcrumb;
};

class SpeechRecognitionStartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(SpeechRecognitionStartFailureTest, FailsWithTheError)
{
    const StartFailureCase& c = GetParam();
    Harness h;
    c.arrange(h);
    h.start();
    ASSERT_TRUE(h.waitStarted());
    h.settle();
    ASSERT_TRUE(h.starts.front()->has_value()) << c.name;
    EXPECT_EQ(h.starts.front()->value().kind(), c.expected) << c.name;
    EXPECT_EQ(h.breadcrumbs.last(), c.lastBreadcrumb) << c.name;
    EXPECT_FALSE(h.service.isRecording());
    EXPECT_FALSE(h.service.isEngineLive());
    EXPECT_EQ(h.recordingBegan, 0);
    EXPECT_EQ(h.pops, 0);
    // Has nothing to check when the start failed before an engine was made. The row whose engine
    // does not start matters most here, as its tap was installed before the failure.
    for (const auto& engine : h.engines) {
        EXPECT_FALSE(engine->hasTap()) << "a failed preparation leaves no tap";
        EXPECT_FALSE(engine->isRunning());
    }
}

AudioPermissionService::Reading readingOf(PermissionState microphone, PermissionState speech,
                                          bool microphoneRestricted = false, bool speechRestricted = false)
{
    return {microphone, speech, microphoneRestricted, speechRestricted};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SpeechRecognitionStartFailureTest,
    ::testing::Values(
        StartFailureCase{"microphone denied",
                         [](Harness& h) { h.reading = readingOf(PermissionState::denied, PermissionState::granted); },
                         AudioError::Kind::microphonePermissionDenied,
                         u"session 1: PERMISSIONS REFUSED mic=denied speech=granted"_s},
        // No sound server, or none with an input device: nothing was refused.
        StartFailureCase{"no microphone found",
                         [](Harness& h) {
                             h.reading = readingOf(PermissionState::notDetermined, PermissionState::granted);
                         },
                         AudioError::Kind::microphoneNotFound,
                         u"session 1: PERMISSIONS REFUSED mic=notDetermined speech=granted"_s},
        StartFailureCase{"microphone restricted",
                         [](Harness& h) {
                             // The flag outweighs the granted state: the breadcrumb reads
                             // mic=denied, while the error kind still tells a restriction from a
                             // plain denial.
                             h.reading = readingOf(PermissionState::granted, PermissionState::granted, true, false);
                         },
                         AudioError::Kind::microphoneRestricted,
                         u"session 1: PERMISSIONS REFUSED mic=denied speech=granted"_s},
        StartFailureCase{"both denied: the microphone is named",
                         [](Harness& h) { h.reading = readingOf(PermissionState::denied, PermissionState::denied); },
                         AudioError::Kind::microphonePermissionDenied,
                         u"session 1: PERMISSIONS REFUSED mic=denied speech=denied"_s},
        StartFailureCase{"speech recognition denied",
                         [](Harness& h) { h.reading = readingOf(PermissionState::granted, PermissionState::denied); },
                         AudioError::Kind::speechRecognitionPermissionDenied,
                         u"session 1: PERMISSIONS REFUSED mic=granted speech=denied"_s},
        StartFailureCase{"speech recognition restricted",
                         [](Harness& h) {
                             h.reading = readingOf(PermissionState::granted, PermissionState::granted, false, true);
                         },
                         AudioError::Kind::speechRecognitionRestricted,
                         u"session 1: PERMISSIONS REFUSED mic=granted speech=denied"_s},
        StartFailureCase{"no recogniser", [](Harness& h) { h.script->makesRecognizer = false; },
                         AudioError::Kind::speechRecognizerUnavailable, u"session 1: RECOGNIZER UNAVAILABLE"_s},
        StartFailureCase{"recogniser not available", [](Harness& h) { h.script->available = false; },
                         AudioError::Kind::speechRecognizerUnavailable, u"session 1: RECOGNIZER UNAVAILABLE"_s},
        StartFailureCase{"recogniser needs servers", [](Harness& h) { h.script->onDevice = false; },
                         AudioError::Kind::onDeviceRecognitionUnavailable,
                         u"session 1: NO ON-DEVICE RECOGNITION, refused server recognition"_s},
        StartFailureCase{"no input device: the input reports no sample rate",
                         [](Harness& h) {
                             h.configureEngine = [](FakeAudioCaptureEngine& e) { e.setInputFormat({0, 0}); };
                         },
                         AudioError::Kind::captureFailed, u"session 1: checking permissions"_s},
        StartFailureCase{"the engine does not start",
                         [](Harness& h) {
                             h.configureEngine = [](FakeAudioCaptureEngine& e) { e.setStartSucceeds(false); };
                         },
                         AudioError::Kind::captureFailed, u"session 1: checking permissions"_s},
        StartFailureCase{"no engine can be made", [](Harness& h) { h.service.setEngineFactory({}); },
                         AudioError::Kind::captureFailed, u"session 1: checking permissions"_s}),
    [](const ::testing::TestParamInfo<StartFailureCase>& param) { return "case" + std::to_string(param.index); });

TEST(SpeechRecognitionServiceTest, AFailedStartCapturesNothingAndTheNextStartCanRecord)
{
    Harness h;
    h.configureEngine = [](FakeAudioCaptureEngine& e) { e.setStartSucceeds(false); };
    h.start();
    ASSERT_TRUE(h.waitStarted());
    ASSERT_EQ(h.engines.size(), 1u);
    EXPECT_EQ(h.engines[0]->installTapCount(), 1);
    EXPECT_EQ(h.engines[0]->removeTapCount(), 1) << "the installed tap is removed again";
    EXPECT_TRUE(h.script->recognitions.empty()) << "no recognition runs without audio";

    h.configureEngine = nullptr;
    h.start();
    ASSERT_TRUE(h.waitStarted());
    EXPECT_FALSE(h.starts.back()->has_value());
    EXPECT_TRUE(h.service.isRecording());
    // A failed start uses up its session number and its engine is not parked, hence session 2 and
    // a cold engine.
    EXPECT_EQ(h.breadcrumbs.last(), u"session 2: engine started in 0ms (cold)"_s);
}

TEST(SpeechRecognitionServiceTest, APermissionFailureLeavesTheParkedEngineParked)
{
    Harness h;
    h.start();
    ASSERT_TRUE(h.waitStarted());
    // The words matter: a silent session has its engine dropped, and there would be no parked
    // engine to check.
    h.script->latest()->partial(u"yes"_s);
    h.stop();
    h.script->latest()->final(u"yes"_s);
    ASSERT_TRUE(h.waitStopped());
    h.settle();
    ASSERT_TRUE(h.service.hasReusableEngine());
    h.reading = readingOf(PermissionState::denied, PermissionState::granted);
    h.start();
    ASSERT_TRUE(h.waitStarted());
    EXPECT_TRUE(h.starts.back()->has_value());
    EXPECT_TRUE(h.service.hasReusableEngine());
}

// --- The capture engine's preparation ---

TEST(SpeechRecognitionEngineTest, ChoosesTheMicrophoneAndRecordsFromTheDefaultWhenItCannot)
{
    // `choice` is what the fake engine answers when asked to select a device, and `selected` lists
    // the devices it was asked for. Without a uid no selection takes place, so the list stays
    // empty; "gone" and "busy" are asked for once and not followed by a second attempt.
    const struct {
        const char* name;
        std::optional<QString> uid;
        AudioCaptureEngine::DeviceChoice choice;
        QStringList selected;
    } cases[] = {
        {"no microphone chosen: the default input", std::nullopt, AudioCaptureEngine::DeviceChoice::selected, {}},
        {"the chosen microphone", u"usb-1"_s, AudioCaptureEngine::DeviceChoice::selected, {u"usb-1"_s}},
        {"not connected: the default input", u"gone"_s, AudioCaptureEngine::DeviceChoice::notFound, {u"gone"_s}},
        {"cannot be selected: the default input", u"busy"_s, AudioCaptureEngine::DeviceChoice::failed, {u"busy"_s}},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<FakeAudioCaptureEngine>();
        engine->setDeviceChoice(c.choice);
        auto request = std::make_shared<SpeechAudioRequest>();
        // Calls the preparation directly on the test's thread, with no service object, clock or
        // event loop involved.
        const SpeechRecognitionService::EngineBox box =
            SpeechRecognitionService::prepareEngine(engine, c.uid, request, {});
        EXPECT_EQ(box.engine, engine) << c.name;
        EXPECT_EQ(engine->selectedDevices(), c.selected) << c.name;
        EXPECT_TRUE(engine->isRunning()) << c.name;
        EXPECT_TRUE(engine->push(engine->silence(16))) << c.name;
        EXPECT_TRUE(request->next({}).has_value()) << c.name << ": the tap feeds the request";
    }
}

TEST(SpeechRecognitionEngineTest, KeepsTheParkedEngineOnlyForTheMicrophoneItWasParkedFor)
{
    // An empty value stands for the default input and matches only another empty one, so a named
    // microphone and the default differ in both directions. Names are compared with their case,
    // which keeps "usb-1" and "USB-1" apart.
    const struct {
        const char* name;
        std::optional<QString> parkedFor;
        std::optional<QString> takenFor;
        bool reused;
    } cases[] = {
        {"default and default", std::nullopt, std::nullopt, true},
        {"same microphone", u"usb-1"_s, u"usb-1"_s, true},
        {"another microphone", u"usb-1"_s, u"usb-2"_s, false},
        {"chosen, then default", u"usb-1"_s, std::nullopt, false},
        {"default, then chosen", std::nullopt, u"usb-1"_s, false},
        {"compared exactly", u"usb-1"_s, u"USB-1"_s, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.microphone = c.parkedFor;
        h.start();
        ASSERT_TRUE(h.waitStarted());
        h.service.cancel();  // parks the engine
        h.settle();
        ASSERT_TRUE(h.service.hasReusableEngine()) << c.name;
        const auto taken = h.service.takeReusableEngine(c.takenFor);
        EXPECT_EQ(taken != nullptr, c.reused) << c.name;
        EXPECT_FALSE(h.service.hasReusableEngine()) << c.name << ": the slot is emptied either way";
    }
}

// The service goes away while a stop waits for its final result. The caller must still get the
// words so far, here "bye", or it would wait for ever.
TEST(SpeechRecognitionServiceTest, ADestroyedServiceStillAnswersAWaitingStop)
{
    std::optional<QString> answer;
    {
        Harness h;
        h.start();
        ASSERT_TRUE(h.waitStarted());
        h.script->latest()->partial(u"bye"_s);
        h.flush();
        // Goes to the service directly: the callback of Harness::stop() drops answers once the
        // harness has let its token go, and such a late answer is the one under test.
        h.service.stopRecording([&answer](const QString& transcript) { answer = transcript; });
        // Neither a final result nor the clock ends the wait here, so the stop must still be open
        // after the workers are done.
        h.settle();
        ASSERT_FALSE(answer.has_value());
    }
    ASSERT_TRUE(TestSupport::processEventsUntil([&answer] { return answer.has_value(); }));
    EXPECT_EQ(*answer, u"bye"_s);
}

}  // namespace
