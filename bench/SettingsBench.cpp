// The settings window and a speech engine that is slow to list its voices (speech-dispatcher
// starting takes seconds):
// - opening the window: building it and showing its first frame, while the engine's listing would
//   take three seconds; nothing of the window waits for it;
// - the Voice pane filled with a real speech-dispatcher voice list (thirteen thousand espeak-ng
//   voices) once it arrives, on the main thread;
// - the voice box's list opened and closed with that list;
// - the first switch to each of the other tabs (its pane is built then);
// - a pane's whole accessible tree read as a screen reader or an inspector reads it: each object's
//   name, description, role, state and relations (the texts of a section are tied to what says them).
// Target: each under 16 ms (one frame).

#include "app/SettingsStore.h"
#include "appstate/AppStateFixture.h"
#include "appstate/SettingsViewModel.h"
#include "support/Constants.h"
#include "support/StallMeteredApplication.h"
#include "support/Task.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/VoiceSettingsView.h"
#include "voice/TextToSpeechService.h"

#include "SpeechVoicesFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSemaphore>
#include <QtGui/QAccessible>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTabWidget>

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace Qt::StringLiterals;
using Voice = SpeechSynthesizer::Voice;

constexpr std::array<const char*, 5> tabNames{"General", "AI", "Abilities", "Voice", "Privacy"};

// A speech engine whose voice listing takes `delay` unless it is let go sooner.
class SlowSynthesizer final : public SpeechSynthesizer {
public:
    SlowSynthesizer(std::shared_ptr<QSemaphore> release, int delayMilliseconds)
        : m_release(std::move(release)), m_delay(delayMilliseconds)
    {
    }

    QStringList engines() const override { return {u"speechd"_s}; }
    QList<Voice> voices() const override
    {
        m_release->tryAcquire(1, m_delay);
        return {Voice{u"en-GB/English (Great Britain)"_s, u"English (Great Britain)"_s, u"en-GB"_s, {}}};
    }
    float minimumRate() const override { return -1.0f; }
    float maximumRate() const override { return 1.0f; }
    void speak(const QString&, const std::optional<QString>&, float) override {}
    bool isSpeaking() const override { return false; }
    void stopSpeaking() override {}

private:
    std::shared_ptr<QSemaphore> m_release;
    int m_delay;
};

// An application state over a temporary data folder whose speech engine is slow.
class SlowSpeechState final : public TestSupport::AppStateFixture {
public:
    explicit SlowSpeechState(std::shared_ptr<QSemaphore> release)
    {
        SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeSpeechSynthesizer = [release] { return std::make_unique<SlowSynthesizer>(release, 3'000); };
        build(std::move(deps));
    }
    ~SlowSpeechState() override { TearDown(); }

    void TestBody() override {}
    using AppStateFixture::state;
};

void BM_OpenSettingsWhileTheSpeechEngineIsSlow(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto release = std::make_shared<QSemaphore>();
        auto app = std::make_unique<SlowSpeechState>(release);
        state.ResumeTiming();

        auto window = std::make_unique<SettingsView>(*app->state);
        window->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window->grab());

        state.PauseTiming();
        release->release();
        window.reset();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSettingsWhileTheSpeechEngineIsSlow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The first switch to a tab: its pane is built then (each pane is built the first time it is shown).
void BM_FirstSwitchToATab(benchmark::State& state)
{
    const int tab = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto release = std::make_shared<QSemaphore>();
        auto app = std::make_unique<SlowSpeechState>(release);
        auto window = std::make_unique<SettingsView>(*app->state);
        window->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        window->tabs().setCurrentIndex(tab);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window->grab());

        state.PauseTiming();
        release->release();
        window.reset();
        app.reset();
        state.ResumeTiming();
    }
    state.SetLabel(tabNames[std::size_t(tab)]);
}
BENCHMARK(BM_FirstSwitchToATab)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Reads every object under `iface` as an inspector does; returns how many were read.
int readTree(QAccessibleInterface& iface)
{
    int read = 1;
    benchmark::DoNotOptimize(iface.text(QAccessible::Name));
    benchmark::DoNotOptimize(iface.text(QAccessible::Description));
    benchmark::DoNotOptimize(iface.role());
    benchmark::DoNotOptimize(iface.state());
    for (const auto& relation : iface.relations())
        benchmark::DoNotOptimize(relation.first->text(QAccessible::Name));
    for (int i = 0; i < iface.childCount(); ++i) {
        if (QAccessibleInterface* child = iface.child(i))
            read += readTree(*child);
    }
    return read;
}

// A pane's whole tree, read once it is shown (its interfaces made by an earlier read).
void BM_ReadAPanesWholeTree(benchmark::State& state)
{
    const int tab = int(state.range(0));
    auto release = std::make_shared<QSemaphore>();
    auto app = std::make_unique<SlowSpeechState>(release);
    auto window = std::make_unique<SettingsView>(*app->state);
    window->show();
    window->tabs().setCurrentIndex(tab);
    QCoreApplication::processEvents();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    int read = readTree(*root);
    for (auto _ : state)
        read = readTree(*root);
    state.counters["objects"] = read;
    state.SetLabel(tabNames[std::size_t(tab)]);
    release->release();
    window.reset();
    app.reset();
}
BENCHMARK(BM_ReadAPanesWholeTree)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

class IdleState final : public TestSupport::AppStateFixture {
public:
    IdleState()
    {
        SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        build(std::move(deps));
    }
    ~IdleState() override { TearDown(); }

    void TestBody() override {}
    using AppStateFixture::state;
};

const QList<Voice>& realVoices()
{
    static const QList<Voice> voices =
        TextToSpeechService::sortedVoices(TestSupport::speechDispatcherVoices(), QLocale(QLocale::English, QLocale::UnitedStates));
    return voices;
}

void BM_FillTheVoicePaneWithARealList(benchmark::State& state)
{
    IdleState app;
    SettingsViewModel viewModel(*app.state);
    const QList<Voice>& voices = realVoices();
    for (auto _ : state) {
        state.PauseTiming();
        auto pane = std::make_unique<VoiceSettingsView>(viewModel);
        pane->resize(SettingsView::windowWidth, 600);
        pane->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        pane->showVoices(voices, {u"speechd"_s});
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(pane->grab());

        state.PauseTiming();
        pane.reset();
        state.ResumeTiming();
    }
    state.counters["voices"] = double(voices.size());
}
BENCHMARK(BM_FillTheVoicePaneWithARealList)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_OpenTheVoiceListWithARealList(benchmark::State& state)
{
    IdleState app;
    app.state->settings().setVoiceOutputEnabled(true);
    SettingsViewModel viewModel(*app.state);
    VoiceSettingsView pane(viewModel, realVoices(), {u"speechd"_s});
    pane.resize(SettingsView::windowWidth, 600);
    pane.show();
    QCoreApplication::processEvents();
    QComboBox* picker = pane.voicePicker();
    for (auto _ : state) {
        picker->showPopup();
        QCoreApplication::processEvents();
        picker->hidePopup();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OpenTheVoiceListWithARealList)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application states are the tests' own: keys in memory, no desktop service touched.
    Constants::setRunningUnitTests(true);
    StallMeteredApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Task::stopAllAndWait(std::chrono::seconds(2));
    return 0;
}
