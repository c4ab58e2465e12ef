#include "voice/MicrophoneDevices.h"
#include "voice/QtAudioCaptureEngine.h"

#include "support/EventLoop.h"

#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QMediaDevices>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr AudioFormat recogniserFormat{16000, 1};

// Bytes whose values count up, so that a lost, doubled or reordered byte shows.
QByteArray countingBytes(qsizetype size, int start = 0)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((start + i) & 0x7f);
    return bytes;
}

TEST(QtAudioCaptureEngineTest, TheSlicerCutsWhatArrivesIntoWholeBuffersAndFlushesWholeFrames)
{
    struct Case {
        const char* name;
        AudioFormat format;
        int framesPerBuffer;
        std::vector<qsizetype> pieces;  // bytes per write of the source
        std::vector<qsizetype> buffers;  // bytes per buffer handed to the tap, the flush last
    };
    const Case cases[] = {
        {"exact buffers", {16000, 1}, 4, {8, 8}, {8, 8}},
        {"small pieces add up", {16000, 1}, 4, {3, 3, 3, 3, 3}, {8, 6}},
        {"one large piece gives several buffers", {16000, 1}, 4, {20}, {8, 8, 4}},
        {"stereo frames are four bytes", {48000, 2}, 2, {9, 6}, {8, 4}},  // 15 bytes: 3 whole frames, 3 bytes dropped
        {"half a sample is not flushed", {16000, 1}, 1024, {7}, {6}},
        {"nothing recorded", {16000, 1}, 1024, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtAudioCaptureEngine::BufferSlicer slicer(c.format, c.framesPerBuffer);
        std::vector<AudioBuffer> delivered;
        const auto tap = [&](const AudioBuffer& buffer) { delivered.push_back(buffer); };
        QByteArray sent;
        for (qsizetype piece : c.pieces) {
            const QByteArray bytes = countingBytes(piece, int(sent.size()));
            sent += bytes;
            slicer.append(bytes, tap);
        }
        slicer.flush(tap);
        slicer.flush(tap);  // a second flush has nothing left

        std::vector<qsizetype> sizes;
        QByteArray received;
        for (const AudioBuffer& buffer : delivered) {
            sizes.push_back(buffer.samples.size());
            received += buffer.samples;
            EXPECT_EQ(buffer.format, c.format);
        }
        EXPECT_EQ(sizes, c.buffers);
        EXPECT_EQ(received, sent.left(received.size())) << "bytes arrive in order, none lost or doubled";
    }
}

TEST(QtAudioCaptureEngineTest, WithoutAnyInputDeviceTheEngineCannotRecordAndFailsCleanly)
{
    int lookups = 0;
    QtAudioCaptureEngine engine(
        recogniserFormat,
        [&](const QString&) -> std::optional<QAudioDevice> { return ++lookups, std::nullopt; },
        [] { return QAudioDevice(); });

    EXPECT_EQ(engine.selectDevice(u"alsa_input.usb-Headset"_s), AudioCaptureEngine::DeviceChoice::notFound);
    EXPECT_EQ(lookups, 1);
    EXPECT_LE(engine.inputFormat().sampleRate, 0) << "no input: the preparation must fail before the tap";

    std::atomic_int buffers = 0;
    engine.installTap(1024, [&](const AudioBuffer&) { ++buffers; });
    EXPECT_FALSE(engine.start());
    engine.removeTap();
    engine.stop();
    engine.stop();  // stopping an engine that does not run does nothing
    EXPECT_EQ(buffers.load(), 0);
}

TEST(QtAudioCaptureEngineTest, WorkersPrepareStopAndReleaseTheEngineWhileTheMainThreadWaitsForNothing)
{
    // As push-to-talk uses it: made and started on one worker, stopped and released on another.
    auto engine = std::make_shared<QtAudioCaptureEngine>(
        recogniserFormat, [](const QString&) -> std::optional<QAudioDevice> { return std::nullopt; },
        [] { return QAudioDevice(); });
    std::optional<bool> started;
    std::thread prepare([&] {
        engine->selectDevice(u"any"_s);
        engine->installTap(1024, [](const AudioBuffer&) {});
        started = engine->start();
    });
    prepare.join();
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(*started);
    std::thread retire([engine = std::move(engine)]() mutable {
        engine->stop();
        engine->removeTap();
        engine.reset();  // the last holder releases it off the main thread
    });
    retire.join();
}

// Writes over the stack below the caller's frame, where the frames of the call it just made were, as
// whatever the caller does next would.
[[gnu::noinline]] void writeOverTheStackBelow()
{
    std::array<volatile char, 64 * 1024> below;
    for (volatile char& byte : below)
        byte = 1;
}

TEST(QtAudioCaptureEngineTest, OnceACallReturnsTheEngineThreadIsDoneWithTheCallersStack)
{
    // Each call waits for its work on the engine thread; once it returns, the caller's stack is its
    // own again, and a ThreadSanitizer build sees the engine thread's last use of it come first.
    struct Case {
        const char* name;
        std::function<void(QtAudioCaptureEngine&)> call;
    };
    const Case cases[] = {
        {"install the tap", [](QtAudioCaptureEngine& e) { e.installTap(1024, [](const AudioBuffer&) {}); }},
        {"start", [](QtAudioCaptureEngine& e) { EXPECT_FALSE(e.start()); }},
        {"stop", [](QtAudioCaptureEngine& e) { e.stop(); }},
        {"remove the tap", [](QtAudioCaptureEngine& e) { e.removeTap(); }},
    };
    auto engine = std::make_unique<QtAudioCaptureEngine>(
        recogniserFormat, [](const QString&) -> std::optional<QAudioDevice> { return std::nullopt; },
        [] { return QAudioDevice(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*engine);
        writeOverTheStackBelow();
    }
    engine.reset();  // the release runs on the engine thread too
    writeOverTheStackBelow();
}

TEST(QtAudioCaptureEngineTest, OnThisComputerTheDefaultInputRecordsOrFailsWithoutHanging)
{
    // Over the real sound system. Without a server there is no input: the format says so and the
    // start fails. With an input, a short recording reaches the tap in 1024-frame buffers.
    MicrophoneDevices devices;  // starts the sound system's device watch on the main thread
    QtAudioCaptureEngine engine(recogniserFormat);
    EXPECT_EQ(engine.selectDevice(u"no-such-microphone"_s), AudioCaptureEngine::DeviceChoice::notFound);
    if (QMediaDevices::defaultAudioInput().isNull()) {
        EXPECT_LE(engine.inputFormat().sampleRate, 0);
        EXPECT_FALSE(engine.start());
        engine.stop();
        GTEST_SKIP() << "no sound server with an input device on this machine: the recording itself was not tried";
    }
    const AudioFormat format = engine.inputFormat();
    ASSERT_GT(format.sampleRate, 0);
    std::mutex mutex;
    std::vector<AudioBuffer> buffers;
    engine.installTap(1024, [&](const AudioBuffer& buffer) {
        const std::lock_guard lock(mutex);
        buffers.push_back(buffer);
    });
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(TestSupport::processEventsUntil([&] {
        const std::lock_guard lock(mutex);
        return buffers.size() >= 2;
    }));
    engine.stop();
    engine.removeTap();
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.front().format, format);
    EXPECT_EQ(buffers.front().samples.size(), 1024 * format.channelCount * 2);
}

}  // namespace
