// The composer as a user feels it, with the main-thread stall meter running (the longest top-level
// event dispatch and the largest gap of a 5 ms heartbeat):
// - pasting 20,000 lines (about 1.5 MB) with Ctrl-V into the empty composer of a shown window, until
//   the text is the controller's draft and all in the field, and the window has painted (target: no
//   stall over 100 ms);
// - typing one character at the end of that 1.5 MB draft.

#include "BenchSealer.h"
#include "ChatUnderTest.h"

#include "support/MainThreadStallMeter.h"
#include "support/StallMeteredApplication.h"
#include "support/Task.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerTextView.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

constexpr int pastedLines = 20'000;

// The chat controller over a store in memory, and the composer at the foot of a shown window.
struct ComposerUnderTest {
    ComposerUnderTest() : fixture(sealer, u"http://127.0.0.1:9/v1"_s), chat(fixture.chat)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 0, 24, 8);
        layout->addStretch(1);
        composer = new ChatInputView(*chat, fixture.settings);
        layout->addWidget(composer);
        window.resize(900, 640);
        window.show();
        QApplication::setActiveWindow(&window);
        composer->textView()->setFocus();
        settle();
    }

    ~ComposerUnderTest() { chat->setDraft(QString()); }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Delivers a key press to the window through the event loop, as the platform does, and runs the
    // loop until `done` holds and the window has painted.
    void pressAndWait(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text,
                      const std::function<bool()>& done)
    {
        QCoreApplication::postEvent(window.windowHandle(), new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
        const QDeadlineTimer limit(std::chrono::seconds(30));
        while (!done() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window.repaint();
        settle();
    }

    Bench::PlainSealer sealer;
    Bench::ChatUnderTest fixture;
    std::unique_ptr<ChatViewModel>& chat;
    QWidget window;
    ChatInputView* composer = nullptr;
};

QString pastedText()
{
    QStringList lines;
    lines.reserve(pastedLines);
    for (int i = 0; i < pastedLines; ++i)
        lines << u"%1 The quick brown fox jumps over the lazy dog, and then it rests for a while."_s.arg(i, 5, 10, QChar(u'0'));
    return lines.join(u'\n');
}

void reportStall(benchmark::State& state, const MainThreadStallMeter& meter, double worstMs)
{
    state.counters["longest_stall_ms"] = worstMs;
    state.counters["longest_dispatch_ms"] = double(meter.longestDispatch().count()) / 1e6;
    state.counters["heartbeat_gap_ms"] = double(meter.longestHeartbeatGap().count()) / 1e6;
}

// Ctrl-V of 20,000 lines into the empty composer.
void BM_PasteTwentyThousandLines(benchmark::State& state)
{
    ComposerUnderTest composer;
    const QString text = pastedText();
    state.counters["pasted_bytes"] = double(text.toUtf8().size());
    MainThreadStallMeter meter;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        composer.chat->setDraft(QString());
        auto* mime = new QMimeData;
        mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        ComposerUnderTest::settle();
        meter.start();
        state.ResumeTiming();

        composer.pressAndWait(Qt::Key_V, Qt::ControlModifier, {}, [&] {
            return composer.chat->draft().size() == text.size() && !composer.composer->textView()->isPasting();
        });

        state.PauseTiming();
        meter.stop();
        worst = std::max(worst, double(meter.longestStall().count()) / 1e6);
        if (composer.chat->draft() != text || composer.composer->textView()->toPlainText() != text)
            state.SkipWithError("the pasted text did not reach the field and the draft whole");
        state.ResumeTiming();
    }
    reportStall(state, meter, worst);
}
BENCHMARK(BM_PasteTwentyThousandLines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One character typed at the end of a 1.5 MB draft.
void BM_KeystrokeInALongDraft(benchmark::State& state)
{
    ComposerUnderTest composer;
    const QString text = pastedText();
    composer.chat->setDraft(text);
    ComposerUnderTest::settle();
    composer.composer->textView()->moveCursor(QTextCursor::End);
    MainThreadStallMeter meter;
    double worst = 0;
    qsizetype expected = text.size();
    for (auto _ : state) {
        state.PauseTiming();
        meter.start();
        ++expected;
        state.ResumeTiming();

        composer.pressAndWait(Qt::Key_X, Qt::NoModifier, u"x"_s, [&] { return composer.chat->draft().size() == expected; });

        state.PauseTiming();
        meter.stop();
        worst = std::max(worst, double(meter.longestStall().count()) / 1e6);
        state.ResumeTiming();
    }
    reportStall(state, meter, worst);
}
BENCHMARK(BM_KeystrokeInALongDraft)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    StallMeteredApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Task::stopAllAndWait(std::chrono::seconds(2));
    return 0;
}
