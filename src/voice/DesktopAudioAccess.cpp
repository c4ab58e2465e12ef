/*
 * Derives permission states on a desktop from what can be observed: listed input devices, whether
 * the local sound server accepts a connection, and whether the speech model's files are installed.
 * Nothing here prompts the user; a request is just a fresh reading. read(), request() and
 * openSettings() have the shapes of AudioPermissionService's reader, requester and settings
 * opener. Settings open in the first known program found, with a sentence of advice as the
 * fallback.
 */
#include "voice/DesktopAudioAccess.h"

#include "support/Log.h"
#include "voice/MicrophoneDevices.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopAudioAccess {

namespace {

const QString microphoneAnchor = u"Privacy_Microphone"_s;
const QString speechRecognitionAnchor = u"Privacy_SpeechRecognition"_s;

// The sound server's local socket: PULSE_SERVER when it names one, else the user's runtime folder.
QByteArray soundServerSocket()
{
    const QByteArray configured = qgetenv("PULSE_SERVER");
    // "unix:/tmp/pulse" gives "/tmp/pulse". Any other form, such as a TCP address, gives an empty
    // path, which the probe reports as absent.
    if (!configured.isEmpty())
        return configured.startsWith("unix:") ? configured.mid(5) : QByteArray();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + "/pulse/native";
}

SoundServer probeSoundServer()
{
    const QByteArray path = soundServerSocket();
    sockaddr_un address{};
    // The >= keeps one byte for the terminating zero, which the zeroed structure already holds.
    // Where sun_path has 108 bytes, a path of 107 fits and one of 108 is turned away.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return SoundServer::absent;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SoundServer::absent;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return SoundServer::present;
    // Only a permission error counts as refusal. A missing socket file (ENOENT) or one nobody
    // listens on (ECONNREFUSED) means no server.
    return (error == EACCES || error == EPERM) ? SoundServer::refused : SoundServer::absent;
}

}  // namespace

PermissionState microphoneState(bool hasInputDevice, SoundServer server)
{
    if (server == SoundServer::refused)
        return PermissionState::denied;
    // Having no device is not a denial: the state stays undetermined, so ensureAccess() will ask
    // again after a microphone is plugged in.
    return hasInputDevice ? PermissionState::granted : PermissionState::notDetermined;
}

PermissionState speechRecognitionState(const QString& modelFolder)
{
    const QDir folder(modelFolder);
    // All three files are required, so a partly installed model counts as not installed. The
    // result is undetermined rather than denied, which keeps later requests possible.
    const bool installed = QFileInfo(folder.filePath(u"en-us/mdef"_s)).isFile()
                           && QFileInfo(folder.filePath(u"en-us.lm.bin"_s)).isFile()
                           && QFileInfo(folder.filePath(u"cmudict-en-us.dict"_s)).isFile();
    return installed ? PermissionState::granted : PermissionState::notDetermined;
}

AudioPermissionService::Reading read()
{
    AudioPermissionService::Reading reading;
    const bool hasInput = !MicrophoneDevices::systemInputDevices().isEmpty();
    // A device listed means the server let us in; only an empty list needs a look at the server.
    reading.microphone = microphoneState(hasInput, hasInput ? SoundServer::present : probeSoundServer());
    reading.speechRecognition = speechRecognitionState(QString::fromUtf16(speechModelFolder));
    return reading;
}

bool request(AudioPermissionService::Permission permission)
{
    // Read afresh, so a microphone or model added since the last refresh is granted now.
    const AudioPermissionService::Reading reading = read();
    return (permission == AudioPermissionService::Permission::microphone ? reading.microphone
                                                                         : reading.speechRecognition)
           == PermissionState::granted;
}

std::optional<Command> settingsCommand(const QString& anchor, const std::function<QString(const QString&)>& findProgram)
{
    if (anchor != microphoneAnchor)
        return std::nullopt;
    // The sound settings of the desktops that have them, the input page where it can be chosen.
    const Command candidates[] = {
        {u"pavucontrol"_s, {u"--tab=4"_s}},
        {u"gnome-control-center"_s, {u"sound"_s}},
        {u"systemsettings"_s, {u"kcm_pulseaudio"_s}},
    };
    // Order is preference: with both pavucontrol and gnome-control-center installed, pavucontrol
    // is used. The command carries the path found, not the bare name.
    for (const Command& candidate : candidates) {
        const QString path = findProgram(candidate.program);
        if (!path.isEmpty())
            return Command{path, candidate.arguments};
    }
    return std::nullopt;
}

std::optional<QString> settingsAdvice(const QString& anchor)
{
    if (anchor == microphoneAnchor)
        return u"Connect a microphone and make sure the sound server (PipeWire or PulseAudio) is running, then "
               u"check again."_s;
    if (anchor == speechRecognitionAnchor)
        return u"Install the on-device speech model (the pocketsphinx-en-us package), then check again."_s;
    // An unknown anchor has no advice, so openSettings() returns nothing for it and the service
    // reports no failure.
    return std::nullopt;
}

std::optional<QString> openSettings(const QString& anchor)
{
    const std::optional<Command> command =
        settingsCommand(anchor, [](const QString& program) { return QStandardPaths::findExecutable(program); });
    // The program runs on independently of the application. If it cannot be started, the remaining
    // candidates are not tried and the user gets the advice; the speech anchor has no command and
    // goes straight there.
    if (command && QProcess::startDetached(command->program, command->arguments)) {
        Log::permissions().info(u"Opened the sound settings with %1"_s, Log::pub(QFileInfo(command->program).fileName()));
        return std::nullopt;
    }
    return settingsAdvice(anchor);
}

}  // namespace DesktopAudioAccess
