#include "voice/QtAudioCaptureEngine.h"

#include "support/AlternateSignalStack.h"
#include "support/Log.h"
#include "support/ThreadHandOff.h"
#include "voice/MicrophoneDevices.h"

#include <QtCore/QIODevice>
#include <QtCore/QThread>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioFormat>
#include <QtMultimedia/QAudioSource>
#include <QtMultimedia/QMediaDevices>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr int bytesPerSample = 2;  // signed 16-bit

QAudioFormat toQt(AudioFormat format)
{
    QAudioFormat qt;
    qt.setSampleRate(format.sampleRate);
    qt.setChannelCount(format.channelCount);
    qt.setSampleFormat(QAudioFormat::Int16);
    return qt;
}

// The format to record `device` in: the requested one when the device takes it (the sound server
// converts), otherwise the device's own rate and channels in 16-bit samples. A null device cannot
// record: a rate of 0.
AudioFormat recordingFormat(const QAudioDevice& device, AudioFormat requested)
{
    if (device.isNull())
        return {};
    if (requested.sampleRate > 0 && requested.channelCount > 0 && device.isFormatSupported(toQt(requested)))
        return requested;
    const QAudioFormat preferred = device.preferredFormat();
    AudioFormat own{preferred.sampleRate(), preferred.channelCount()};
    if (own.sampleRate <= 0 || own.channelCount <= 0 || !device.isFormatSupported(toQt(own)))
        return {};
    return own;
}

// Receives what the source records (push mode) and hands it to the tap in whole buffers.
class TapDevice final : public QIODevice {
public:
    std::function<void(QByteArrayView)> received;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        if (received && length > 0)
            received(QByteArrayView(data, length));
        return length;
    }
};

}  // namespace

// --- BufferSlicer ---

QtAudioCaptureEngine::BufferSlicer::BufferSlicer(AudioFormat format, int framesPerBuffer)
    : m_format(format),
      m_bufferBytes(qsizetype(std::max(framesPerBuffer, 1)) * std::max(format.channelCount, 1) * bytesPerSample),
      m_frameBytes(qsizetype(std::max(format.channelCount, 1)) * bytesPerSample)
{
}

void QtAudioCaptureEngine::BufferSlicer::append(QByteArrayView bytes,
                                                const std::function<void(const AudioBuffer&)>& deliver)
{
    m_pending.append(bytes);
    qsizetype offset = 0;
    while (m_pending.size() - offset >= m_bufferBytes) {
        if (deliver)
            deliver(AudioBuffer{m_format, m_pending.mid(offset, m_bufferBytes)});
        offset += m_bufferBytes;
    }
    m_pending.remove(0, offset);
}

void QtAudioCaptureEngine::BufferSlicer::flush(const std::function<void(const AudioBuffer&)>& deliver)
{
    const qsizetype whole = m_pending.size() - m_pending.size() % m_frameBytes;
    if (whole > 0 && deliver)
        deliver(AudioBuffer{m_format, m_pending.left(whole)});
    m_pending.clear();
}

// --- Recorder: everything that touches the source, on the engine's thread ---

class QtAudioCaptureEngine::Recorder final : public QObject {
public:
    // The device is a child, so that it moves to the engine's thread with the recorder.
    Recorder() : m_device(new TapDevice)
    {
        m_device->setParent(this);
        m_device->received = [this](QByteArrayView bytes) { received(bytes); };
    }
    ~Recorder() override { stop(); }

    void installTap(int framesPerBuffer, std::function<void(const AudioBuffer&)> tap)
    {
        m_framesPerBuffer = framesPerBuffer;
        m_tap = std::move(tap);
    }
    void removeTap() { m_tap = nullptr; }

    bool start(const QAudioDevice& device, AudioFormat format)
    {
        if (m_source)
            return true;
        if (device.isNull() || format.sampleRate <= 0 || format.channelCount <= 0)
            return false;
        m_slicer.emplace(format, m_framesPerBuffer);
        m_source = std::make_unique<QAudioSource>(device, toQt(format));
        // Ask the sound server for about one buffer at a time, so the recogniser hears speech soon.
        m_source->setBufferSize(qsizetype(std::max(m_framesPerBuffer, 256)) * format.channelCount * bytesPerSample);
        m_device->open(QIODevice::WriteOnly);
        m_source->start(m_device);
        if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            Log::audio().error(u"The audio input could not start (error %1)"_s, m_source->error());
            stop();
            return false;
        }
        // A microphone unplugged while recording ends the input: the tap simply hears nothing more.
        QObject::connect(m_source.get(), &QAudioSource::stateChanged, this, [source = m_source.get()](QAudio::State state) {
            if (state == QAudio::StoppedState && source->error() != QAudio::NoError)
                Log::audio().error(u"The audio input stopped while recording (error %1)"_s, source->error());
        });
        return true;
    }

    void stop()
    {
        if (!m_source)
            return;
        m_source->stop();
        m_source.reset();
        m_device->close();
        // What was recorded after the last whole buffer still goes to the tap.
        if (m_slicer)
            m_slicer->flush(m_tap);
        m_slicer.reset();
    }

private:
    void received(QByteArrayView bytes)
    {
        if (m_slicer)
            m_slicer->append(bytes, m_tap);
    }

    TapDevice* m_device;
    std::unique_ptr<QAudioSource> m_source;
    std::optional<BufferSlicer> m_slicer;
    int m_framesPerBuffer = 1024;
    std::function<void(const AudioBuffer&)> m_tap;
};

// --- QtAudioCaptureEngine ---

QtAudioCaptureEngine::QtAudioCaptureEngine(AudioFormat format, DeviceLookup lookup, DefaultInput defaultInput)
    : m_format(format),
      m_lookup(lookup ? std::move(lookup) : DeviceLookup(&MicrophoneDevices::systemDevice)),
      m_defaultInput(defaultInput ? std::move(defaultInput) : DefaultInput(&QMediaDevices::defaultAudioInput)),
      m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(u"audio capture"_s);
    m_recorder = new Recorder;
    m_recorder->moveToThread(m_thread.get());
    // Emitted on the new thread before its event loop runs.
    QObject::connect(m_thread.get(), &QThread::started, [] { AlternateSignalStack::ensureForThisThread(); });
    m_thread->start();
}

QtAudioCaptureEngine::~QtAudioCaptureEngine()
{
    Recorder* recorder = m_recorder;
    runOnEngineThread([recorder] { delete recorder; });
    m_recorder = nullptr;
    m_thread->quit();
    m_thread->wait();
}

void QtAudioCaptureEngine::runOnEngineThread(const std::function<void()>& work) const
{
    if (QThread::currentThread() == m_thread.get()) {
        work();
        return;
    }
    // The work is queued to the engine thread, and the caller waits until the work itself says, as
    // its very last step, that it ran; from then on the engine thread touches nothing of the caller's
    // (the state lives on the heap, held by both). Qt's blocking call would still read the caller's
    // stack after the work, inside Qt, with no order ThreadSanitizer can see against what the caller
    // does next; a mutex and condition it can see order both ways: what the caller did before comes
    // before the work (the queued job's hand-off), and the work before what the caller does after.
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    const auto finished = std::make_shared<Finished>();
    {
        const ThreadHandOff::QueueBookkeeping bookkeeping;
        QMetaObject::invokeMethod(m_recorder, ThreadHandOff::wrap([finished, &work] {
                                      work();
                                      const std::lock_guard lock(finished->mutex);
                                      finished->done = true;
                                      finished->changed.notify_all();
                                  }),
                                  Qt::QueuedConnection);
    }
    std::unique_lock lock(finished->mutex);
    finished->changed.wait(lock, [&] { return finished->done; });
}

QAudioDevice QtAudioCaptureEngine::currentDevice() const
{
    return m_selected ? *m_selected : m_defaultInput();
}

AudioCaptureEngine::DeviceChoice QtAudioCaptureEngine::selectDevice(const QString& uid)
{
    const std::optional<QAudioDevice> device = m_lookup(uid);
    if (!device || device->isNull())
        return DeviceChoice::notFound;
    if (recordingFormat(*device, m_format).sampleRate <= 0)
        return DeviceChoice::failed;
    m_selected = std::make_unique<QAudioDevice>(*device);
    return DeviceChoice::selected;
}

AudioFormat QtAudioCaptureEngine::inputFormat() const
{
    return recordingFormat(currentDevice(), m_format);
}

void QtAudioCaptureEngine::installTap(int framesPerBuffer, std::function<void(const AudioBuffer&)> tap)
{
    runOnEngineThread([this, framesPerBuffer, &tap] { m_recorder->installTap(framesPerBuffer, std::move(tap)); });
}

void QtAudioCaptureEngine::removeTap()
{
    runOnEngineThread([this] { m_recorder->removeTap(); });
}

bool QtAudioCaptureEngine::start()
{
    const QAudioDevice device = currentDevice();
    const AudioFormat format = recordingFormat(device, m_format);
    bool started = false;
    runOnEngineThread([&] { started = m_recorder->start(device, format); });
    return started;
}

void QtAudioCaptureEngine::stop()
{
    runOnEngineThread([this] { m_recorder->stop(); });
}
