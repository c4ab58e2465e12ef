#pragma once

#include "voice/AudioPermissionService.h"
#include "voice/PermissionState.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

// What the microphone and speech-recognition permissions mean on this desktop, which asks no
// per-application questions. The microphone is granted when the sound server offers an input
// device, denied when the sound server refuses our connection, and undetermined otherwise (no
// sound server, or one without an input): asking again looks again. Speech recognition is granted
// when the on-device recognition model is installed and undetermined otherwise. Nothing here is
// ever restricted.
namespace DesktopAudioAccess {

// The on-device recognition model (the acoustic model, its dictionary and language model).
inline constexpr char16_t speechModelFolder[] = u"/usr/share/pocketsphinx/model/en-us";

// How the sound server answered a connection.
enum class SoundServer {
    absent,   // no server socket, or nobody listens on it
    present,  // it accepted the connection
    refused,  // it exists and refused us (no permission)
};

// The microphone state for what the sound server offers.
PermissionState microphoneState(bool hasInputDevice, SoundServer server);
// The speech-recognition state for a model folder: granted when the model's files are there.
PermissionState speechRecognitionState(const QString& modelFolder);

// Reads both states now. Main thread (it lists the sound system's devices).
AudioPermissionService::Reading read();
// "Asks" for one permission: looks again; true when it is granted now.
bool request(AudioPermissionService::Permission permission);

// A program and its arguments.
struct Command {
    QString program;
    QStringList arguments;
    friend bool operator==(const Command&, const Command&) = default;
};
// The desktop's sound settings for `anchor`, with `findProgram` giving a program's full path (empty
// when it is not installed); nothing for the speech-recognition anchor, an unknown anchor or a
// desktop without sound settings.
std::optional<Command> settingsCommand(const QString& anchor, const std::function<QString(const QString&)>& findProgram);
// What to tell the user when nothing can be opened for `anchor`; nothing for an unknown anchor.
std::optional<QString> settingsAdvice(const QString& anchor);
// Opens the settings for `anchor` as a separate program (an argument list, no shell); nothing when
// it opened or the anchor is unknown, otherwise the advice.
std::optional<QString> openSettings(const QString& anchor);

}  // namespace DesktopAudioAccess
