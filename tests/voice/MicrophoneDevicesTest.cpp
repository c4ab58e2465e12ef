#include "voice/MicrophoneDevices.h"

#include <QtMultimedia/QAudioDevice>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Device = MicrophoneDevices::Device;

// Devices as the sound system would list them, changed by the test.
class FakeSource final : public MicrophoneDevices::Source {
public:
    struct State {
        QList<Device> devices;
        std::optional<QString> defaultUID;
        std::function<void()> changed;
    };
    explicit FakeSource(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QList<Device> inputDevices() const override { return m_state->devices; }
    std::optional<QString> defaultInputUID() const override { return m_state->defaultUID; }
    void setOnChange(std::function<void()> changed) override { m_state->changed = std::move(changed); }

private:
    std::shared_ptr<State> m_state;
};

const Device usbHeadset{u"alsa_input.usb-Headset-00.mono-fallback"_s, u"USB Headset Mono"_s};
const Device builtIn{u"alsa_input.pci-0000_00_1f.3.analog-stereo"_s, u"Built-in Audio Analog Stereo"_s};

TEST(MicrophoneDevicesTest, DevicesAreFoundByTheirExactIdentifierInTheSystemsOrder)
{
    auto state = std::make_shared<FakeSource::State>();
    state->devices = {usbHeadset, builtIn};  // not in name order
    state->defaultUID = builtIn.uid;
    MicrophoneDevices devices(std::make_unique<FakeSource>(state));

    EXPECT_EQ(devices.inputDevices(), (QList<Device>{usbHeadset, builtIn}));
    EXPECT_EQ(devices.defaultDevice(), builtIn);
    struct Case {
        QString uid;
        std::optional<Device> found;
    };
    const Case cases[] = {
        {usbHeadset.uid, usbHeadset},
        {builtIn.uid, builtIn},
        {usbHeadset.uid.toUpper(), std::nullopt},  // letter case counts
        {usbHeadset.uid + u" "_s, std::nullopt},
        {QString(), std::nullopt},
        {u"alsa_input.usb-Unplugged"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(devices.device(c.uid), c.found) << c.uid.toStdString();

    // A default input that is not among the inputs (the server names a monitor, say) is no device.
    state->defaultUID = u"alsa_output.hdmi.monitor"_s;
    EXPECT_EQ(devices.defaultDevice(), std::nullopt);

    // With no input device at all nothing is found.
    state->devices.clear();
    state->defaultUID.reset();
    EXPECT_TRUE(devices.inputDevices().isEmpty());
    EXPECT_EQ(devices.defaultDevice(), std::nullopt);
    EXPECT_EQ(devices.device(builtIn.uid), std::nullopt);
}

TEST(MicrophoneDevicesTest, ObserversHearOfPluggedAndRemovedDevicesUntilTheListGoes)
{
    auto state = std::make_shared<FakeSource::State>();
    state->devices = {builtIn};
    {
        MicrophoneDevices devices(std::make_unique<FakeSource>(state));
        QSignalSpy changes(&devices, &MicrophoneDevices::devicesChanged);
        ASSERT_TRUE(state->changed);
        state->devices.append(usbHeadset);
        state->changed();
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(devices.device(usbHeadset.uid), usbHeadset) << "the list is asked afresh";
    }
    EXPECT_FALSE(state->changed) << "a list that is gone stops listening";
}

TEST(MicrophoneDevicesTest, TheSoundSystemListsOnlyRecordableDevicesAndWorksWithoutAServer)
{
    // On a machine without a sound server the list is empty; with one, every listed device has an
    // identifier and a name, none is an output's monitor, and each is found again by its identifier.
    MicrophoneDevices devices;
    const QList<Device> listed = devices.inputDevices();
    EXPECT_EQ(listed, MicrophoneDevices::systemInputDevices());
    for (const Device& device : listed) {
        SCOPED_TRACE(device.uid.toStdString());
        EXPECT_FALSE(device.uid.isEmpty());
        EXPECT_FALSE(device.name.isEmpty());
        EXPECT_FALSE(device.uid.endsWith(u".monitor"_s));
        const std::optional<QAudioDevice> found = MicrophoneDevices::systemDevice(device.uid);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(QString::fromUtf8(found->id()), device.uid);
    }
    EXPECT_EQ(MicrophoneDevices::systemDevice(u"no-such-microphone"_s), std::nullopt);
    if (const std::optional<Device> fallback = devices.defaultDevice()) {
        EXPECT_TRUE(listed.contains(*fallback));
    }
}

}  // namespace
