#include "../HeardAnnouncements.h"

#include "appstate/AppStateFixture.h"

#include "appstate/SettingsViewModel.h"
#include "localai/LocalAITestSupport.h"
#include "localai/LocalModelService.h"
#include "store/InMemoryKeychainService.h"
#include "support/EventLoop.h"
#include "support/FakeLocalRuntime.h"
#include "ui/settings/LocalAIStatusView.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <functional>
#include <set>
#include <stdexcept>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::processEventsUntil;

namespace {

using Phase = LocalModelService::Phase;
using Kind = Phase::Kind;

// The view's widgets by the part they play; each phase shows some of them.
const QStringList statusParts = {u"localAISetUp"_s,   u"localAIOffer"_s,   u"localAISpinner"_s,
                                 u"localAIProgress"_s, u"localAICancel"_s,  u"localAIReady"_s,
                                 u"localAIFailure"_s,  u"localAIRetry"_s,   u"localAIIntegrityWarning"_s};

// The status view over a test-host state whose runtime manager talks to a loopback stand-in that
// lists no model, with this computer's memory as the test says.
class LocalAIStatusViewTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        fakeRuntime.start();
        open(8ULL << 30);
    }
    void TearDown() override
    {
        close();
        fakeRuntime.stop();
        AppStateFixture::TearDown();
    }

    // A fresh state, view model and shown view for a computer with `memory` bytes; `adjust` changes
    // the runtime manager's environment first (by default nothing is installed and the build has no
    // verified runtime download).
    void open(quint64 memory, const std::function<void(LocalModelService::Environment&)>& adjust = {})
    {
        close();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        LocalModelService::Environment environment =
            LocalAITest::environment(runtimeFolder, fakeRuntime.baseUrl(), clock, breadcrumbs);
        environment.physicalMemory = memory;
        if (adjust)
            adjust(environment);
        deps.localModelEnvironment = environment;
        build(std::move(deps));
        viewModel = std::make_unique<SettingsViewModel>(*state);
        view = std::make_unique<LocalAIStatusView>(*viewModel);
        view->resize(560, 120);
        view->show();
    }
    // Stops a setup a click started and waits for its task, then drops the view and the state.
    void close()
    {
        if (state) {
            runtime().cancelSetup();
            fakeRuntime.releasePulls();
            EXPECT_TRUE(processEventsUntil([&] { return !runtime().isSetupRunning(); }));
        }
        view.reset();
        viewModel.reset();
        state.reset();
    }

    LocalModelService& runtime() { return state->localModel(); }
    template <typename T = QWidget>
    T& child(const QString& name) const
    {
        T* found = view->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    bool shows(const QString& name) const { return child(name).isVisibleTo(view.get()); }
    std::set<QString> shownParts() const
    {
        std::set<QString> shown;
        for (const QString& part : statusParts)
            if (shows(part))
                shown.insert(part);
        return shown;
    }
    void click(const QString& button) { QTest::mouseClick(&child<QPushButton>(button), Qt::LeftButton); }

    TestSupport::FakeLocalRuntime fakeRuntime;
    TestSupport::TemporaryFolder runtimeFolder;
    LocalAITest::Breadcrumbs breadcrumbs;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<LocalAIStatusView> view;
};

const QString offer8GiB =
    u"Needs Ollama, the small free program that runs the model, which this build of Lumaret can't install: install "
    u"or start it first. Then setting up downloads a model sized for this computer (llama3.2:3b) from Ollama's "
    u"library, about 2.0 GB. Your conversations with it stay on this computer."_s;

TEST_F(LocalAIStatusViewTest, EachPhaseShowsItsTextItsActionAndASpinnerOnlyWhileBusy)
{
    const std::set<QString> offer = {u"localAISetUp"_s, u"localAIOffer"_s};
    const std::set<QString> download = {u"localAISpinner"_s, u"localAIProgress"_s, u"localAICancel"_s};
    const std::set<QString> starting = {u"localAISpinner"_s, u"localAIProgress"_s};
    const std::set<QString> ready = {u"localAIReady"_s};
    const std::set<QString> failed = {u"localAIFailure"_s, u"localAIRetry"_s};
    struct Case {
        const char* name;
        Phase phase;
        QString text;
        std::set<QString> parts;
    };
    // One view throughout: every change of phase redraws it.
    const Case cases[] = {
        {"unknown, before the first check", Phase::of(Kind::unknown), offer8GiB, offer},
        {"runtime, no percent yet", Phase::downloadingRuntime(), u"Downloading runtime\u2026"_s, download},
        {"runtime at 0", Phase::downloadingRuntime(0), u"Downloading runtime (0%)\u2026"_s, download},
        {"runtime at 100", Phase::downloadingRuntime(100), u"Downloading runtime (100%)\u2026"_s, download},
        {"model, no percent yet", Phase::downloadingModel(), u"Downloading model\u2026"_s, download},
        {"model at 42", Phase::downloadingModel(42), u"Downloading model (42%)\u2026"_s, download},
        {"model at 43", Phase::downloadingModel(43), u"Downloading model (43%)\u2026"_s, download},
        {"starting", Phase::of(Kind::startingRuntime), u"Starting local AI\u2026"_s, starting},
        {"ready", Phase::ready(u"llama3.2:3b"_s), u"Ready: Llama 3.2 on this computer"_s, ready},
        // The manager's sentence is shown as it is: no markup, no placeholders filled.
        {"failed", Phase::failed(u"Couldn't start Ollama: <b>%1</b> 100% used."_s),
         u"Couldn't start Ollama: <b>%1</b> 100% used."_s, failed},
        {"not set up", Phase::of(Kind::notSetUp), offer8GiB, offer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime().setPhase(c.phase);
        EXPECT_EQ(view->statusText(), c.text);
        EXPECT_EQ(shownParts(), c.parts);
    }
    runtime().setPhase(Phase::ready(u"llama3.2:3b"_s));
    EXPECT_EQ(child<SymbolLabel>(u"localAIReady"_s).tone(), SymbolLabel::Tone::success);
    runtime().setPhase(Phase::failed(u"It stopped."_s));
    EXPECT_EQ(child<SymbolLabel>(u"localAIFailure"_s).tone(), SymbolLabel::Tone::warning);
}

TEST_F(LocalAIStatusViewTest, TheOfferNamesTheModelForThisComputersMemoryAndItsSizeInEveryLocale)
{
    struct Case {
        quint64 memory;
        QString model;
        QString size;
    };
    const Case cases[] = {
        {8ULL << 30, u"llama3.2:3b"_s, u"about 2.0 GB"_s},
        {4ULL << 30, u"llama3.2:1b"_s, u"about 1.3 GB"_s},
    };
    // A locale with a decimal comma must not turn "2.0" into "2,0".
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        open(c.memory);
        runtime().setPhase(Phase::of(Kind::notSetUp));
        EXPECT_TRUE(view->statusText().contains(u" downloads a model sized for this computer ("_s + c.model +
                                                u") from Ollama's library, "_s + c.size + u". "_s))
            << view->statusText().toStdString();
    }
    QLocale::setDefault(previous);

    struct Size {
        qint64 bytes;
        QString text;
    };
    const Size sizes[] = {
        {2LL << 30, u"about 2.0 GB"_s},
        {3'543'348'019, u"about 3.3 GB"_s},
        {5'046'586'572, u"about 4.7 GB"_s},
        {0, u"about 0.0 GB"_s},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(LocalAIStatusView::sizeText(s.bytes), s.text) << s.bytes;
}

// Before the click, the offer says what this build will do: install the runtime only with its
// verified download, else use the one this computer has, else ask for one first.
TEST_F(LocalAIStatusViewTest, TheOfferSaysHowThisBuildComesByTheRuntime)
{
    const QString model = u"a model sized for this computer (llama3.2:3b) from Ollama's library, about 2.0 GB"_s;
    const QString stays = u"Your conversations with it stay on this computer."_s;
    const QString installedRuntime = runtimeFolder.filePath(u"bin/ollama"_s);
    QDir().mkpath(runtimeFolder.filePath(u"bin"_s));
    QFile file(installedRuntime);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto pinned = [](LocalModelService::Environment& e) {
        e.release.archiveSha256 = QString(64, u'a');
        e.release.executableSha256 = QString(64, u'b');
    };
    const auto installed = [&](LocalModelService::Environment& e) { e.runtimePlaces = {installedRuntime}; };
    struct Case {
        const char* name;
        std::function<void(LocalModelService::Environment&)> adjust;
        QString text;
    };
    const Case cases[] = {
        {"no download, nothing installed", {}, offer8GiB},
        {"with the verified download", pinned,
         u"Downloads "_s + model + u". Setting up also installs Ollama, the small free program that runs the model. "_s
             + stays},
        {"a runtime installed", installed,
         u"Downloads "_s + model + u", and runs it with the Ollama already on this computer. "_s + stays},
        {"a runtime installed and the download",
         [&](LocalModelService::Environment& e) {
             installed(e);
             pinned(e);
         },
         u"Downloads "_s + model + u", and runs it with the Ollama already on this computer. "_s + stays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(8ULL << 30, c.adjust);
        runtime().setPhase(Phase::of(Kind::notSetUp));
        EXPECT_EQ(view->statusText(), c.text);
    }
}

TEST_F(LocalAIStatusViewTest, CancelDuringADownloadReturnsToTheOfferNotToAnError)
{
    for (const Phase& download : {Phase::downloadingModel(42), Phase::downloadingRuntime()}) {
        runtime().setPhase(download);
        ASSERT_TRUE(shows(u"localAICancel"_s));
        click(u"localAICancel"_s);
        EXPECT_EQ(runtime().phase().kind, Kind::notSetUp);
        EXPECT_TRUE(shows(u"localAISetUp"_s));
        EXPECT_EQ(view->statusText(), offer8GiB);
    }
}

TEST_F(LocalAIStatusViewTest, SetUpAndRetryStartTheSetupThroughTheManager)
{
    for (const Phase& from : {Phase::of(Kind::notSetUp), Phase::of(Kind::unknown), Phase::failed(u"It stopped."_s)}) {
        SCOPED_TRACE(int(from.kind));
        open(8ULL << 30);
        // The stand-in holds every model download, so a started setup stays under way until closed.
        fakeRuntime.holdPullsAfter(0);
        runtime().setPhase(from);
        const QString button = from.kind == Kind::failed ? u"localAIRetry"_s : u"localAISetUp"_s;
        ASSERT_TRUE(shows(button));
        click(button);
        const bool started = runtime().isSetupRunning();
        EXPECT_TRUE(started || processEventsUntil([&] { return runtime().phase() != from; }))
            << "the click started no setup";
    }
}

TEST_F(LocalAIStatusViewTest, TheIntegrityWarningShowsBelowWhateverTheRowShows)
{
    const QString warning = u"The model \u201Cllama3.2:3b\u201D changed since it was first used: <i>%1</i>"_s;
    runtime().setPhase(Phase::failed(u"Ollama isn't running."_s));
    EXPECT_FALSE(shows(u"localAIIntegrityWarning"_s));
    EXPECT_EQ(view->warningText(), QString());

    runtime().setIntegrityWarning(warning);
    EXPECT_EQ(shownParts(), (std::set<QString>{u"localAIFailure"_s, u"localAIRetry"_s, u"localAIIntegrityWarning"_s}));
    EXPECT_EQ(view->statusText(), u"Ollama isn't running."_s);
    EXPECT_EQ(view->warningText(), warning) << "verbatim";
    view->layout()->activate();
    const auto& row = child(u"localAIStatusRow"_s);
    const auto& shown = child(u"localAIIntegrityWarning"_s);
    EXPECT_GE(shown.mapTo(view.get(), QPoint()).y(), row.mapTo(view.get(), QPoint()).y() + row.height())
        << "the warning is a second row, below the status";

    runtime().setPhase(Phase::ready(u"llama3.2:3b"_s));
    EXPECT_EQ(view->warningText(), warning) << "independent of the phase";
    runtime().setIntegrityWarning(std::nullopt);
    EXPECT_FALSE(shows(u"localAIIntegrityWarning"_s));
    EXPECT_EQ(shownParts(), (std::set<QString>{u"localAIReady"_s}));
}

// A screen reader hears a setup run from Settings at each step, at a download's quarters and at
// its end, never at every percent; the progress line reads as it stood at the last of those.
TEST_F(LocalAIStatusViewTest, ASetupIsHeardAtItsStepsAndQuartersNotAtEveryPercent)
{
    TestSupport::Heard heard;
    runtime().setPhase(Phase::of(Kind::notSetUp));
    EXPECT_EQ(heard.take(), QStringList()) << "the offer is not news";

    struct Step {
        const char* name;
        QList<Phase> phases;
        QStringList said;
        QString progressName;  // the progress line's accessible name after the step; empty: not shown
    };
    QList<Phase> runtimePercents;
    for (int percent = 0; percent <= 100; ++percent)
        runtimePercents.append(Phase::downloadingRuntime(percent));
    const Step walk[] = {
        {"the runtime's download, every percent",
         runtimePercents,
         {u"Downloading runtime (0%)\u2026"_s, u"Downloading runtime (25%)\u2026"_s,
          u"Downloading runtime (50%)\u2026"_s, u"Downloading runtime (75%)\u2026"_s},
         u"Downloading runtime (75%)\u2026"_s},
        {"the model's, before its first report and past a quarter at once",
         {Phase::downloadingModel(), Phase::downloadingModel(3), Phase::downloadingModel(60),
          Phase::downloadingModel(61)},
         {u"Downloading model\u2026"_s, u"Downloading model (60%)\u2026"_s},
         u"Downloading model (60%)\u2026"_s},
        {"the start", {Phase::of(Kind::startingRuntime)}, {u"Starting local AI\u2026"_s}, u"Starting local AI\u2026"_s},
        {"the result", {Phase::ready(u"llama3.2:3b"_s)}, {u"Ready: Llama 3.2 on this computer"_s}, {}},
        {"a failure after a retry",
         {Phase::downloadingModel(99), Phase::failed(u"The disk is full."_s)},
         {u"Downloading model (99%)\u2026"_s, u"The disk is full."_s},
         {}},
        {"a cancelled download goes back to the offer in silence",
         {Phase::downloadingModel(10), Phase::of(Kind::notSetUp)},
         {u"Downloading model (10%)\u2026"_s},
         {}},
    };
    for (const Step& step : walk) {
        SCOPED_TRACE(step.name);
        for (const Phase& phase : step.phases)
            runtime().setPhase(phase);
        EXPECT_EQ(heard.take(), step.said);
        if (!step.progressName.isEmpty()) {
            EXPECT_EQ(child<QLabel>(u"localAIProgress"_s).accessibleName(), step.progressName);
        }
    }
}

// When the control that had the keyboard gives way, the keyboard goes to what took its place, so it
// is never dropped onto the next control of the pane; a keyboard elsewhere is left alone.
TEST_F(LocalAIStatusViewTest, TheKeyboardFollowsTheSetupFromButtonToProgressToRetry)
{
    runtime().setPhase(Phase::of(Kind::notSetUp));
    QApplication::setActiveWindow(view.get());
    child(u"localAISetUp"_s).setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(child(u"localAISetUp"_s).hasFocus());
    struct Step {
        const char* name;
        Phase phase;
        const char16_t* focused;
    };
    const Step road[] = {
        {"Set Up gives way to the download", Phase::downloadingModel(5), u"localAIProgress"},
        {"the download goes on", Phase::downloadingModel(40), u"localAIProgress"},
        {"the start", Phase::of(Kind::startingRuntime), u"localAIProgress"},
        {"a failure", Phase::failed(u"The disk is full."_s), u"localAIRetry"},
        {"Retry gives way to the download", Phase::downloadingModel(0), u"localAIProgress"},
        {"a cancel brings back the offer", Phase::of(Kind::notSetUp), u"localAISetUp"},
    };
    for (const Step& step : road) {
        SCOPED_TRACE(step.name);
        runtime().setPhase(step.phase);
        EXPECT_EQ(QApplication::focusWidget(), &child(QString::fromUtf16(step.focused)))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }

    // Focus outside the row stays where it is.
    auto* elsewhere = new QPushButton(u"Elsewhere"_s, view.get());
    elsewhere->show();
    elsewhere->setFocus(Qt::TabFocusReason);
    runtime().setPhase(Phase::downloadingModel(1));
    runtime().setPhase(Phase::failed(u"The disk is full."_s));
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);
}

// The widgets that take the keyboard while it lives, each as "object name: accessible name" at the
// moment it takes it: what a screen reader says as the focus arrives.
class FocusTrail final : public QObject {
public:
    FocusTrail() { QCoreApplication::instance()->installEventFilter(this); }
    ~FocusTrail() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList taken;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(watched);
            taken.append(watched->objectName() + u": "_s + (accessible ? accessible->text(QAccessible::Name) : QString()));
        }
        return false;
    }
};

// Each step a setup takes while the keyboard is in the row: the keyboard goes straight to what takes
// the place of the control that had it (never through a control outside the row), and the news is
// heard once: as the name of what takes the keyboard, or announced beside it when that is a button.
TEST_F(LocalAIStatusViewTest, TheKeyboardGoesStraightToWhatTookItsPlaceAndEachStepIsHeardOnce)
{
    auto* elsewhere = new QPushButton(u"Elsewhere"_s, view.get());
    elsewhere->setObjectName(u"elsewhere"_s);
    elsewhere->show();
    QApplication::setActiveWindow(view.get());
    const QString failure = u"The disk is full."_s;
    struct Case {
        const char* name;
        Phase from;
        const char16_t* focusedFrom;
        QList<Phase> to;
        QStringList taken;  // the keyboard's road, from the first control that takes it
        QStringList said;   // what is announced
    };
    const Case cases[] = {
        {"Set Up gives way to the download", Phase::of(Kind::notSetUp), u"localAISetUp", {Phase::downloadingModel(5)},
         {u"localAIProgress: Downloading model (5%)\u2026"_s}, {}},
        {"Retry gives way to the start", Phase::failed(failure), u"localAIRetry", {Phase::of(Kind::startingRuntime)},
         {u"localAIProgress: Starting local AI\u2026"_s}, {}},
        {"a success", Phase::of(Kind::startingRuntime), u"localAIProgress", {Phase::ready(u"llama3.2:3b"_s)},
         {u"localAIReady: Ready: Llama 3.2 on this computer"_s}, {}},
        {"a failure", Phase::of(Kind::startingRuntime), u"localAIProgress", {Phase::failed(failure)},
         {u"localAIRetry: Retry"_s}, {failure}},
        {"a cancel", Phase::downloadingModel(10), u"localAIProgress", {Phase::of(Kind::notSetUp)},
         {u"localAISetUp: Set Up Free Local AI"_s}, {}},
        {"a retry that fails at once", Phase::failed(failure), u"localAIRetry",
         {Phase::of(Kind::startingRuntime), Phase::failed(u"Ollama isn't running."_s)},
         {u"localAIProgress: Starting local AI\u2026"_s, u"localAIRetry: Retry"_s}, {u"Ollama isn't running."_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime().setPhase(c.from);
        child(QString::fromUtf16(c.focusedFrom)).setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(child(QString::fromUtf16(c.focusedFrom)).hasFocus());
        TestSupport::Heard heard;
        FocusTrail trail;
        for (const Phase& phase : c.to)
            runtime().setPhase(phase);
        EXPECT_EQ(trail.taken, c.taken);
        EXPECT_EQ(heard.take(), c.said);
    }
    // The result held the keyboard; once it leaves, the result is no stop of Tab.
    runtime().setPhase(Phase::of(Kind::startingRuntime));
    child(u"localAIProgress"_s).setFocus(Qt::TabFocusReason);
    runtime().setPhase(Phase::ready(u"llama3.2:3b"_s));
    ASSERT_TRUE(child(u"localAIReady"_s).hasFocus());
    elsewhere->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(child(u"localAIReady"_s).focusPolicy(), Qt::NoFocus);
}

// A retry that fails as the attempt before did changes no phase; the user still hears the failure,
// rather than silence after pressing Retry.
TEST_F(LocalAIStatusViewTest, ARetryThatFailsAsBeforeIsStillHeard)
{
    TestSupport::Heard heard;
    QSignalSpy finished(&runtime(), &LocalModelService::setupFinished);
    runtime().setPhase(Phase::of(Kind::notSetUp));
    click(u"localAISetUp"_s);
    ASSERT_TRUE(processEventsUntil([&] { return finished.count() == 1; }));
    ASSERT_EQ(runtime().phase().kind, Kind::failed) << "this build installs no runtime and none is installed";
    const QString failure = runtime().phase().message;
    EXPECT_TRUE(heard.take().contains(failure));

    QSignalSpy phases(&runtime(), &LocalModelService::phaseChanged);
    click(u"localAIRetry"_s);
    ASSERT_TRUE(processEventsUntil([&] { return finished.count() == 2; }));
    ASSERT_EQ(runtime().phase().message, failure);
    EXPECT_EQ(phases.count(), 0) << "the same failure again: no phase changed";
    EXPECT_EQ(heard.take(), QStringList{failure});
}

}  // namespace
