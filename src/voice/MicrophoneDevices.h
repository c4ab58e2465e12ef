#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QAudioDevice;

// The computer's microphones, for the microphone picker and for the capture engine that records
// from the chosen one. A microphone is named by its unique identifier (the sound server's stable
// source name), which is what the setting `microphoneUID` stores.
//
// An instance belongs to the main thread and tells observers when the list changes (a microphone
// plugged in or removed). The static operations ask the sound system afresh and may run on any
// thread once an instance exists (the first instance starts the sound system's device watch on the
// main thread).
class MicrophoneDevices final : public QObject {
    Q_OBJECT

public:
    struct Device {
        QString uid;   // the device's persistent unique identifier
        QString name;  // its name for display
        friend bool operator==(const Device&, const Device&) = default;
    };

    // Where the devices come from: the sound system, or a fake in tests.
    class Source {
    public:
        virtual ~Source() = default;
        // Every input-capable device, in the system's order.
        virtual QList<Device> inputDevices() const = 0;
        // The system's default input; nothing when there is none.
        virtual std::optional<QString> defaultInputUID() const = 0;
        // `changed` is called on the main thread whenever the inputs or the default input change.
        virtual void setOnChange(std::function<void()> changed) = 0;

    protected:
        Source() = default;
    };

    // Over the sound system.
    explicit MicrophoneDevices(QObject* parent = nullptr);
    explicit MicrophoneDevices(std::unique_ptr<Source> source, QObject* parent = nullptr);
    ~MicrophoneDevices() override;

    // Every input-capable device, in the system's order (not sorted by name); asked afresh.
    QList<Device> inputDevices() const;
    // The system's default input, when it is one of the listed devices.
    std::optional<Device> defaultDevice() const;
    // The present input device with exactly this identifier (letter case counts); nothing when none.
    std::optional<Device> device(const QString& uid) const;

    // The sound system's view, any thread. The devices that can record, without the monitors of
    // outputs (they echo what the computer plays, not a microphone).
    static QList<Device> systemInputDevices();
    // The sound system's device for `uid`; nothing when no input device has that identifier.
    static std::optional<QAudioDevice> systemDevice(const QString& uid);

Q_SIGNALS:
    // The list of devices or the default input changed.
    void devicesChanged();

private:
    std::unique_ptr<Source> m_source;
};
