// The chat transcript as a user feels it, with the main-thread stall meter running (the longest
// top-level event dispatch and the largest gap of a 5 ms heartbeat):
// - opening a conversation of 1,000 or 10,000 stored messages (mixed lengths, code blocks, lists)
//   through the chat controller to the first paint that shows messages (targets: 16 ms and 50 ms),
//   with the resident memory the open transcript adds, before and after every height is known, and
//   the heap it keeps in use once every height is known;
// - a reply that streams a 2,000-line code block from a loopback model server in pieces 80 ms or
//   25 ms apart, written into the transcript at most 12.5 times a second (target: no stall over
//   16 ms);
// - a realistic 100 KB reply (prose, lists, code blocks, tables, cards) streamed the same way in
//   pieces 80 ms apart, with the main thread's busy time between one update and the next: its
//   median and its largest (targets: 1 ms and 16 ms);
// - the same reply streamed through a chat turn in steps of 800 or 100 characters 80 ms apart on a
//   manual clock, timing only the transcript's share of each update (applying the change,
//   following the end, painting) and the share of the viewport painted: the same work at every
//   run, for instruction counts too;
// - the user scrolling 200 messages with the wheel: one wheel step and the paint it causes.

#include "BenchSealer.h"
#include "ChatUnderTest.h"
#include "LoopbackModelServer.h"
#include "ProcessFigures.h"
#include "ReplyText.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/MessageStatus.h"
#include "app/ModelContext.h"
#include "support/Clock.h"
#include "support/MainThreadStallMeter.h"
#include "support/StallMeteredApplication.h"
#include "support/Task.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtGui/QPaintEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <malloc.h>
#include <ctime>

// Under callgrind, `valgrind --tool=callgrind --collect-atstart=no` counts the instructions of the
// timed parts of streamMixedReplySteps alone.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TOGGLE_INSTRUCTION_COUNT() CALLGRIND_TOGGLE_COLLECT
#else
#define TOGGLE_INSTRUCTION_COUNT() ((void)0)
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

constexpr int codeLines = 2000;
constexpr int streamPieces = 100;  // 20 lines each, one every 80 ms (or as the benchmark's argument says)

std::string codeLine(int i)
{
    return "    total += values[" + std::to_string(i) + "] * weight(" + std::to_string(i % 17) +
           "); // step " + std::to_string(i) + "\n";
}

// A loopback model server whose one reply is a fenced code block of 2,000 lines, sent in 100 pieces
// as server-sent events, `interval` apart (80 ms unless set).
class SlowCodeServer {
public:
    SlowCodeServer()
    {
        m_server.streamPost(".*/chat/completions", "text/event-stream", [this](httplib::DataSink& sink) {
            const std::chrono::milliseconds pieceInterval{m_intervalMs.load()};
            const auto event = [&](const std::string& text) {
                const std::string line = Bench::openAITextEvent(text);
                return sink.write(line.data(), line.size());
            };
            if (!event("Here is the code:\n\n```cpp\n"))
                return false;
            const int perPiece = codeLines / streamPieces;
            for (int piece = 0; piece < streamPieces; ++piece) {
                std::string text;
                for (int i = 0; i < perPiece; ++i)
                    text += codeLine(piece * perPiece + i);
                if (!event(text))
                    return false;
                std::this_thread::sleep_for(pieceInterval);
            }
            if (!event("```\n"))
                return false;
            const std::string end = Bench::openAIEndEvents();
            return sink.write(end.data(), end.size());
        });
        m_server.start();
    }
    QString baseURL() const { return m_server.baseURL(); }
    void setInterval(std::chrono::milliseconds interval) { m_intervalMs = int(interval.count()); }

private:
    std::atomic<int> m_intervalMs{80};
    Bench::LoopbackModelServer m_server;
};

// A loopback model server whose one reply is a realistic 100 KB reply, sent in pieces of about
// 800 bytes 80 ms apart as server-sent events.
class MixedReplyServer {
public:
    static constexpr std::size_t pieceBytes = 800;
    static constexpr std::chrono::milliseconds pieceInterval{80};

    MixedReplyServer() : m_reply(Bench::realisticReply(100 * 1024).toStdString())
    {
        m_server.streamPost(".*/chat/completions", "text/event-stream", [this](httplib::DataSink& sink) {
            std::size_t at = 0;
            while (at < m_reply.size()) {
                std::size_t end = std::min(m_reply.size(), at + pieceBytes);
                while (end < m_reply.size() && (static_cast<unsigned char>(m_reply[end]) & 0xC0) == 0x80)
                    ++end;  // whole UTF-8 characters
                const std::string line = Bench::openAITextEvent(m_reply.substr(at, end - at));
                if (!sink.write(line.data(), line.size()))
                    return false;
                at = end;
                std::this_thread::sleep_for(pieceInterval);
            }
            const std::string end = Bench::openAIEndEvents();
            return sink.write(end.data(), end.size());
        });
        m_server.start();
    }
    QString baseURL() const { return m_server.baseURL(); }
    std::size_t replyBytes() const { return m_reply.size(); }

private:
    std::string m_reply;
    Bench::LoopbackModelServer m_server;
};

// The chat controller over a store in memory, sealed as the vault seals.
struct ChatInMemory {
    explicit ChatInMemory(const QString& baseURL, Clock& clock = Clock::system())
        : fixture(sealer, baseURL, {}, clock)
    {
    }

    Bench::VaultSealer sealer;
    Bench::ChatUnderTest fixture;
};

// A transcript of the chat's open conversation at 900 x 700, shown, with its first events handled.
std::unique_ptr<ChatTranscriptView> shownTranscript(ChatViewModel& chat, Clock& clock = Clock::system())
{
    auto transcript = std::make_unique<ChatTranscriptView>(chat, ChatTextSize::medium,
                                                           ChatTranscriptView::panelColumnWidth, clock);
    transcript->resize(900, 700);
    transcript->show();
    QCoreApplication::processEvents();
    return transcript;
}

// The heap the process has in use, in bytes (what it allocated and has not freed, unlike the
// resident memory, which keeps freed pages the allocator has not returned).
double heapInUseBytes() { return double(mallinfo2().uordblks); }

// The text of message `i`: short questions, paragraphs of every length, lists and code blocks.
QString messageText(int i)
{
    if (i % 2 == 0)
        return u"Question %1: how would you go about the next step of this?"_s.arg(i);
    QString text;
    const int paragraphs = 1 + (i * 7) % 6;
    for (int p = 0; p < paragraphs; ++p) {
        for (int w = 0; w < 20 + (i * 13 + p * 5) % 90; ++w)
            text += u"word%1 "_s.arg((w * 31 + i) % 97);
        text += u"\n\n"_s;
    }
    if (i % 5 == 1) {
        text += u"```python\n"_s;
        for (int line = 0; line < 5 + i % 40; ++line)
            text += u"result_%1 = compute(%1, factor=%2)\n"_s.arg(line).arg(i);
        text += u"```\n\n"_s;
    }
    if (i % 7 == 3)
        text += u"- first point\n- second point with **bold** text\n- third point\n"_s;
    return text.trimmed();
}

// The viewport's painted pixels.
struct PaintedPixels : QObject {
    qint64 pixels = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
        }
        return false;
    }
};

// Writes `length` delivered messages (messageText) into the controller's current conversation, a
// second apart from a day ago, saves the store and returns the conversation's id.
QUuid fillCurrentConversation(ChatInMemory& memory, int length)
{
    Bench::ChatUnderTest& fixture = memory.fixture;
    Conversation* conversation = fixture.chat->currentConversation();
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < length; ++i) {
        auto* message = new ChatMessage(memory.sealer, QUuid::createUuid(),
                                        i % 2 == 0 ? MessageRole::user : MessageRole::assistant, messageText(i),
                                        start.addSecs(i), MessageStatus::delivered);
        fixture.repository.context().insert(message);
        conversation->addMessage(message);
    }
    fixture.repository.save();
    return conversation->id();
}

// A conversation of `length` messages and an empty one, which is open.
struct LongAndEmpty {
    QUuid full;
    QUuid empty;
};
LongAndEmpty longAndEmptyConversations(ChatInMemory& memory, int length)
{
    const QUuid full = fillCurrentConversation(memory, length);
    memory.fixture.chat->newConversation();
    return {full, *memory.fixture.chat->currentConversationID()};
}

void openConversation(benchmark::State& state)
{
    const int conversationLength = int(state.range(0));
    ChatInMemory memory(u"http://127.0.0.1:9/v1"_s);
    ChatViewModel& chat = *memory.fixture.chat;
    const auto [full, empty] = longAndEmptyConversations(memory, conversationLength);

    // By the time a user opens a conversation the application has drawn its main window, so the
    // process's one-time costs (the font database and configuration, the style, a first window's
    // backing store) are paid first here too: a small window with text is shown and drawn.
    {
        QWidget warmUp;
        auto* layout = new QVBoxLayout(&warmUp);
        layout->addWidget(new QLabel(u"Warm-up"_s));
        warmUp.show();
        warmUp.repaint();
        QCoreApplication::processEvents();
    }
    double firstPaintMs = 0;
    double laterFirstPaintMs = 0;
    bool firstOpening = true;
    double addedAtOpen = 0;
    double addedWhenRefined = 0;
    double heapAddedWhenRefined = 0;
    MainThreadStallMeter meter;
    for (auto _ : state) {
        state.PauseTiming();
        chat.openConversation(empty);
        QCoreApplication::processEvents();
        const double before = Bench::residentBytes();
        const double heapBefore = heapInUseBytes();
        state.ResumeTiming();

        QElapsedTimer elapsed;
        elapsed.start();
        chat.openConversation(full);
        auto transcript = std::make_unique<ChatTranscriptView>(chat, ChatTextSize::medium,
                                                               ChatTranscriptView::panelColumnWidth);
        PaintedPixels spy;
        transcript->viewport()->installEventFilter(&spy);
        transcript->resize(900, 700);
        transcript->show();
        while (spy.pixels == 0)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();  // the paint's own dispatch has ended
        const double paintMs = double(elapsed.nsecsElapsed()) / 1e6;
        firstPaintMs = std::max(firstPaintMs, paintMs);
        // The first opening also loads what only a transcript draws (its fonts' other faces).
        if (!firstOpening)
            laterFirstPaintMs = std::max(laterFirstPaintMs, paintMs);
        firstOpening = false;
        transcript->viewport()->removeEventFilter(&spy);

        state.PauseTiming();
        if (transcript->messageCount() != conversationLength || transcript->rowAt(QPoint(450, 350)) < 0) {
            state.SkipWithError("the first paint did not show the conversation");
            break;
        }
        // The first opening's figures count: later ones reuse the memory the first one freed.
        addedAtOpen = std::max(addedAtOpen, Bench::residentBytes() - before);
        // Idle refinement with the meter on: every slice is short.
        meter.start();
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (transcript->hasEstimatedHeights() && !deadline.hasExpired())
            QCoreApplication::processEvents();
        meter.stop();
        addedWhenRefined = std::max(addedWhenRefined, Bench::residentBytes() - before);
        heapAddedWhenRefined = std::max(heapAddedWhenRefined, heapInUseBytes() - heapBefore);
        transcript.reset();
        state.ResumeTiming();
    }
    state.counters["slowest_first_paint_ms"] = firstPaintMs;
    state.counters["slowest_later_first_paint_ms"] = laterFirstPaintMs;
    state.counters["rss_added_at_open_MB"] = addedAtOpen / 1e6;
    state.counters["rss_added_refined_MB"] = addedWhenRefined / 1e6;
    state.counters["heap_added_refined_MB"] = heapAddedWhenRefined / 1e6;
    state.counters["refine_longest_stall_ms"] = double(meter.longestStall().count()) / 1e6;
}

void streamLongCodeBlock(benchmark::State& state)
{
    static SlowCodeServer server;
    server.setInterval(std::chrono::milliseconds(state.range(0)));
    ChatInMemory memory(server.baseURL());
    ChatViewModel& chat = *memory.fixture.chat;
    const std::unique_ptr<ChatTranscriptView> shown = shownTranscript(chat);
    ChatTranscriptView& transcript = *shown;

    MainThreadStallMeter meter;
    int updates = 0;
    double longestDispatchMs = 0;
    double longestGapMs = 0;
    double busyMs = 0;
    double busyProcessorMs = 0;
    double seconds = 0;
    for (auto _ : state) {
        chat.newConversation();
        QCoreApplication::processEvents();
        chat.setDraft(u"Write the long function."_s);
        meter.start();
        QElapsedTimer elapsed;
        elapsed.start();
        chat.send();
        ChatMessage* reply = chat.messages().last();
        updates = 0;
        const auto counter = QObject::connect(reply, &ChatMessage::changed, [&](ChatMessage::Field field) {
            if (field == ChatMessage::Field::sealedContent)
                ++updates;
        });
        QDeadlineTimer deadline(std::chrono::minutes(2));
        while ((chat.isResponding() || chat.turnsInFlight() > 0) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        transcript.flushChanges();
        QCoreApplication::processEvents();
        meter.stop();
        QObject::disconnect(counter);
        seconds = double(elapsed.nsecsElapsed()) / 1e9;
        if (reply->status() != MessageStatus::delivered || reply->content().count(u'\n') < codeLines) {
            state.SkipWithError("the reply did not arrive whole");
            break;
        }
        // Following lets a text change that comes within 0.12 s of the last follow scroll pass
        // without scrolling, so the reply's last piece may end just below the view; the
        // transcript must still be following.
        if (!transcript.follow().stickToBottom) {
            state.SkipWithError("the transcript did not follow the reply");
            break;
        }
        longestDispatchMs = double(meter.longestDispatch().count()) / 1e6;
        longestGapMs = double(meter.longestHeartbeatGap().count()) / 1e6;
        busyMs = double(meter.totalDispatch().count()) / 1e6;
        busyProcessorMs = double(meter.totalDispatchProcessorTime().count()) / 1e6;
    }
    state.counters["updates"] = updates;
    state.counters["updates_per_s"] = double(updates) / std::max(seconds, 1e-9);
    state.counters["longest_dispatch_ms"] = longestDispatchMs;
    state.counters["longest_heartbeat_gap_ms"] = longestGapMs;
    // The main thread's busy time (every top-level dispatch) shared out over the updates.
    state.counters["busy_ms_per_update"] = busyMs / std::max(updates, 1);
    state.counters["busy_cpu_ms_per_update"] = busyProcessorMs / std::max(updates, 1);
}

// The main thread's busy time per streamed update of a realistic reply: the top-level dispatches
// from one update of the reply's text up to the next one (the update itself, the transcript's
// layout and its paint), on the wall clock and in the main thread's processor time.
void streamMixedReply(benchmark::State& state)
{
    static MixedReplyServer server;
    ChatInMemory memory(server.baseURL());
    ChatViewModel& chat = *memory.fixture.chat;
    const std::unique_ptr<ChatTranscriptView> shown = shownTranscript(chat);
    ChatTranscriptView& transcript = *shown;

    MainThreadStallMeter meter;
    std::vector<double> wall;
    std::vector<double> processor;
    double longestDispatchMs = 0;
    for (auto _ : state) {
        chat.newConversation();
        QCoreApplication::processEvents();
        chat.setDraft(u"Write the whole guide."_s);
        meter.start();
        chat.send();
        ChatMessage* reply = chat.messages().last();
        wall.clear();
        processor.clear();
        std::chrono::nanoseconds lastWall{0};
        std::chrono::nanoseconds lastProcessor{0};
        bool started = false;
        // At each update the busy time since the previous one is that update's.
        const auto boundary = [&] {
            const auto nowWall = meter.totalDispatch();
            const auto nowProcessor = meter.totalDispatchProcessorTime();
            if (started) {
                wall.push_back(double((nowWall - lastWall).count()) / 1e6);
                processor.push_back(double((nowProcessor - lastProcessor).count()) / 1e6);
            }
            started = true;
            lastWall = nowWall;
            lastProcessor = nowProcessor;
        };
        const auto counter = QObject::connect(reply, &ChatMessage::changed, [&](ChatMessage::Field field) {
            if (field == ChatMessage::Field::sealedContent)
                boundary();
        });
        QDeadlineTimer deadline(std::chrono::minutes(2));
        while ((chat.isResponding() || chat.turnsInFlight() > 0) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        transcript.flushChanges();
        QCoreApplication::processEvents();
        boundary();
        meter.stop();
        QObject::disconnect(counter);
        if (reply->status() != MessageStatus::delivered ||
            std::size_t(reply->content().toUtf8().size()) + 16 < server.replyBytes()) {
            state.SkipWithError("the reply did not arrive whole");
            break;
        }
        longestDispatchMs = double(meter.longestDispatch().count()) / 1e6;
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["updates"] = double(wall.size());
    state.counters["median_update_ms"] = median(wall);
    state.counters["worst_update_ms"] = wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end());
    state.counters["median_update_cpu_ms"] = median(processor);
    state.counters["worst_update_cpu_ms"] =
        processor.empty() ? 0.0 : *std::max_element(processor.begin(), processor.end());
    state.counters["longest_dispatch_ms"] = longestDispatchMs;
}

double threadProcessorMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A loopback model server whose one reply is sent piece by piece as the benchmark hands the pieces
// over (put), so that each step of the reply reaches the chat controller when the benchmark wants it.
class SteppedReplyServer {
public:
    SteppedReplyServer()
    {
        m_server.streamPost(".*/chat/completions", "text/event-stream", [this](httplib::DataSink& sink) {
            for (;;) {
                std::unique_lock lock(m_mutex);
                m_arrived.wait(lock, [this] { return !m_pieces.empty() || m_ended; });
                if (m_pieces.empty()) {
                    m_ended = false;
                    lock.unlock();
                    const std::string end = Bench::openAIEndEvents();
                    return sink.write(end.data(), end.size());
                }
                const std::string line = Bench::openAITextEvent(m_pieces.front());
                m_pieces.pop_front();
                lock.unlock();
                if (!sink.write(line.data(), line.size()))
                    return false;
            }
        });
        m_server.start();
    }
    QString baseURL() const { return m_server.baseURL(); }
    // Sends `text` as the reply's next piece.
    void put(const QString& text)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pieces.push_back(text.toStdString());
        }
        m_arrived.notify_all();
    }
    // Ends the reply once the pieces handed over are sent.
    void end()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_arrived.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_pieces;
    bool m_ended = false;
    Bench::LoopbackModelServer m_server;
};

// The transcript's share of each streamed update of a realistic 100 KB reply. The reply streams
// through a chat turn as in the application: a loopback model server sends it in pieces of the
// argument's characters 80 ms apart on a manual clock, the chat controller writes each piece into
// the streaming reply (which the transcript reads from the controller, not from the sealed record)
// and the transcript's share is timed: its clock's 80 ms (a follow scroll that waited for its
// window, and its paint), then the piece's change (applying it, following the end, painting).
// While a piece travels, untimed, the event loop runs without timers, so that the transcript's own
// zero-time update waits for the timed part; the controller has a clock of its own, so that its
// timed saves stay out of the transcript's time. Until this benchmark streamed through a turn, it
// wrote the reply's text into a delivered message, whose sealed record the transcript then opened
// at every update: a cost the application does not have.
void streamMixedReplySteps(benchmark::State& state)
{
    static SteppedReplyServer server;
    ManualClock chatClock(QDateTime::currentDateTimeUtc());
    ManualClock clock(QDateTime::currentDateTimeUtc());
    ChatInMemory memory(server.baseURL(), chatClock);
    ChatViewModel& chat = *memory.fixture.chat;
    const QString text = Bench::realisticReply(100 * 1024);
    const qsizetype step = qsizetype(state.range(0));
    std::vector<double> wall;
    std::vector<double> processor;
    double paintedShare = 0;
    for (auto _ : state) {
        chat.newConversation();
        const std::unique_ptr<ChatTranscriptView> shown = shownTranscript(chat, clock);
        ChatTranscriptView& transcript = *shown;
        chat.setDraft(u"Write the whole guide."_s);
        chat.send();
        ChatMessage* reply = chat.messages().last();
        const QUuid replyID = reply->id();
        // The turn starts streaming (the reply's write throttle starts) before the first piece.
        QDeadlineTimer started(std::chrono::seconds(10));
        while (reply->status() == MessageStatus::pending && !started.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        transcript.flushChanges();
        QCoreApplication::processEvents();
        wall.clear();
        processor.clear();
        PaintedPixels painted;
        transcript.viewport()->installEventFilter(&painted);
        bool arrived = true;
        qsizetype sent = 0;
        for (qsizetype at = 1000; at < text.size() + step; at += step) {
            const qsizetype until = std::min(at, text.size());
            QElapsedTimer elapsed;
            elapsed.start();
            double cpu = threadProcessorMs();
            TOGGLE_INSTRUCTION_COUNT();
            clock.advance(std::chrono::milliseconds(80));
            QCoreApplication::processEvents();  // the paint of a follow scroll
            TOGGLE_INSTRUCTION_COUNT();
            double processorMs = threadProcessorMs() - cpu;
            double wallMs = double(elapsed.nsecsElapsed()) / 1e6;
            // The write throttle's interval has passed: the controller writes the piece on arrival.
            chatClock.advance(std::chrono::milliseconds(80));
            server.put(text.mid(sent, until - sent));
            sent = until;
            const QStringView expected = QStringView(text).first(until);
            QDeadlineTimer deadline(std::chrono::seconds(10));
            while (chat.streamingText(replyID).value_or(QString()) != expected && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers, 5);
            if (deadline.hasExpired()) {
                arrived = false;
                break;
            }
            elapsed.start();
            cpu = threadProcessorMs();
            TOGGLE_INSTRUCTION_COUNT();
            transcript.flushChanges();
            QCoreApplication::processEvents();  // the paint
            TOGGLE_INSTRUCTION_COUNT();
            processor.push_back(processorMs + threadProcessorMs() - cpu);
            wall.push_back(wallMs + double(elapsed.nsecsElapsed()) / 1e6);
        }
        transcript.viewport()->removeEventFilter(&painted);
        paintedShare = double(painted.pixels) / double(std::max<std::size_t>(wall.size(), 1)) /
                       double(transcript.viewport()->width() * transcript.viewport()->height());
        server.end();
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while ((chat.isResponding() || chat.turnsInFlight() > 0) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (!arrived || reply->status() != MessageStatus::delivered || reply->content() != text) {
            state.SkipWithError("the reply did not arrive whole");
            break;
        }
        clock.advance(std::chrono::milliseconds(200));  // the last follow scroll
        transcript.flushChanges();
        if (!transcript.isAtEnd()) {
            state.SkipWithError("the transcript did not follow the reply");
            break;
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["updates"] = double(wall.size());
    state.counters["median_update_ms"] = median(wall);
    state.counters["worst_update_ms"] = wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end());
    state.counters["median_update_cpu_ms"] = median(processor);
    state.counters["worst_update_cpu_ms"] =
        processor.empty() ? 0.0 : *std::max_element(processor.begin(), processor.end());
    state.counters["painted_viewport_share"] = paintedShare;
}

// One wheel step (three lines) over a conversation of 200 messages and the paint that follows it,
// ten steps down, then ten up.
void wheelScroll(benchmark::State& state)
{
    ChatInMemory memory(u"http://127.0.0.1:9/v1"_s);
    ChatViewModel& chat = *memory.fixture.chat;
    chat.openConversation(fillCurrentConversation(memory, 200));
    const std::unique_ptr<ChatTranscriptView> shown = shownTranscript(chat);
    ChatTranscriptView& transcript = *shown;
    transcript.refineAll();
    transcript.scrollByUser(-transcript.contentHeight() / 2);
    QCoreApplication::processEvents();

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    transcript.viewport()->installEventFilter(&counter);
    const QPoint at(450, 350);
    int step = 0;
    for (auto _ : state) {
        const int delta = (step++ / 10) % 2 == 0 ? 120 : -120;
        QWheelEvent wheel(at, transcript.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(transcript.viewport(), &wheel);
        QCoreApplication::processEvents();  // the paint
    }
    transcript.viewport()->removeEventFilter(&counter);
    state.counters["paints_per_step"] = double(counter.paints) / double(std::max(step, 1));
}

// What a click on a conversation in the sidebar costs: the transcript is already on screen (as in
// the chat panel) with an empty chat open, and the long conversation is opened in its place. The
// time runs from the open to the end of the transcript's first paint of it.
void switchConversation(benchmark::State& state)
{
    const int conversationLength = int(state.range(0));
    ChatInMemory memory(u"http://127.0.0.1:9/v1"_s);
    ChatViewModel& chat = *memory.fixture.chat;
    const auto [full, empty] = longAndEmptyConversations(memory, conversationLength);
    const std::unique_ptr<ChatTranscriptView> shown = shownTranscript(chat);
    ChatTranscriptView& transcript = *shown;

    PaintedPixels spy;
    transcript.viewport()->installEventFilter(&spy);
    double slowestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        chat.openConversation(empty);
        while (transcript.messageCount() != 0)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        spy.pixels = 0;
        state.ResumeTiming();

        QElapsedTimer elapsed;
        elapsed.start();
        chat.openConversation(full);
        while (spy.pixels == 0)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();  // the paint's own dispatch has ended
        slowestMs = std::max(slowestMs, double(elapsed.nsecsElapsed()) / 1e6);

        if (transcript.messageCount() != conversationLength) {
            state.SkipWithError("the first paint did not show the conversation");
            break;
        }
    }
    transcript.viewport()->removeEventFilter(&spy);
    state.counters["slowest_ms"] = slowestMs;
}

}  // namespace

BENCHMARK(openConversation)->ArgName("messages")->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(switchConversation)->ArgName("messages")->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Pieces 80 ms apart (12.5 a second) and 25 ms apart (40 a second).
BENCHMARK(streamLongCodeBlock)->ArgName("piece_interval_ms")->Arg(80)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(streamMixedReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(streamMixedReplySteps)->ArgName("step_chars")->Arg(800)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(wheelScroll)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(400);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    StallMeteredApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Task::stopAllAndWait(std::chrono::seconds(5));
    return 0;
}
