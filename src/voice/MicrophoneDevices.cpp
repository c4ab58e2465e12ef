/*
 * Lists the inputs that can record and passes the sound system's change signal on to observers.
 * Both constructors end in the same hook-up, so instance calls go through the source, while the
 * static functions ask QtMultimedia directly. One filter decides what counts as a microphone for
 * the list, the default and the lookup by identifier, so the three agree.
 */
#include "voice/MicrophoneDevices.h"

#include <QtCore/QPointer>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QMediaDevices>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isRecordable(const QAudioDevice& device)
{
    // A device needs an identifier to be looked up by and a name to be shown, so one lacking
    // either is left out.
    if (device.isNull() || device.id().isEmpty() || device.description().isEmpty())
        return false;
    // The sound server lists a "monitor" input for every output; it records what the computer
    // plays, so it is no microphone.
    return !device.id().endsWith(".monitor") && device.maximumChannelCount() > 0;
}

MicrophoneDevices::Device toDevice(const QAudioDevice& device)
{
    return {QString::fromUtf8(device.id()), device.description()};
}

// The sound system through QtMultimedia, which follows plugged and removed devices itself.
class SystemSource final : public MicrophoneDevices::Source {
public:
    SystemSource() : m_watch(std::make_unique<QMediaDevices>()) {}

    QList<MicrophoneDevices::Device> inputDevices() const override { return MicrophoneDevices::systemInputDevices(); }

    std::optional<QString> defaultInputUID() const override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        // The system's default can itself be a monitor; then there is no default microphone.
        if (!isRecordable(device))
            return std::nullopt;
        return QString::fromUtf8(device.id());
    }

    void setOnChange(std::function<void()> changed) override
    {
        // Dropping the earlier connection first makes a second call replace the callback instead
        // of adding one, and lets an empty function simply unhook.
        QObject::disconnect(m_watch.get(), nullptr, nullptr, nullptr);
        if (changed)
            QObject::connect(m_watch.get(), &QMediaDevices::audioInputsChanged, m_watch.get(), std::move(changed));
    }

private:
    std::unique_ptr<QMediaDevices> m_watch;
};

}  // namespace

MicrophoneDevices::MicrophoneDevices(QObject* parent) : MicrophoneDevices(std::make_unique<SystemSource>(), parent) {}

MicrophoneDevices::MicrophoneDevices(std::unique_ptr<Source> source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
    // The guarded pointer turns a late notification into a no-op once this object is gone.
    m_source->setOnChange([self = QPointer<MicrophoneDevices>(this)] {
        if (MicrophoneDevices* devices = self.data())
            Q_EMIT devices->devicesChanged();
    });
}

MicrophoneDevices::~MicrophoneDevices()
{
    // The source is still alive here, as members are destroyed after this body, so it can let go
    // of the callback first.
    m_source->setOnChange({});
}

QList<MicrophoneDevices::Device> MicrophoneDevices::inputDevices() const
{
    return m_source->inputDevices();
}

std::optional<MicrophoneDevices::Device> MicrophoneDevices::defaultDevice() const
{
    // Looking the identifier up in the list means a default that is not listed gives nothing.
    const std::optional<QString> uid = m_source->defaultInputUID();
    return uid ? device(*uid) : std::nullopt;
}

std::optional<MicrophoneDevices::Device> MicrophoneDevices::device(const QString& uid) const
{
    const QList<Device> devices = inputDevices();
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& device) { return device.uid == uid; });
    if (found == devices.end())
        return std::nullopt;
    return *found;
}

QList<MicrophoneDevices::Device> MicrophoneDevices::systemInputDevices()
{
    QList<Device> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        if (isRecordable(device))
            devices.append(toDevice(device));
    return devices;
}

std::optional<QAudioDevice> MicrophoneDevices::systemDevice(const QString& uid)
{
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        if (isRecordable(device) && QString::fromUtf8(device.id()) == uid)
            return device;
    return std::nullopt;
}
