/*
 * Maps the kind of a voice input failure to the two texts for the user: message() says what failed
 * and suggestion() what to do next. Both read only the kind, so equal errors give equal texts. A
 * new kind needs a case in both switches, because the code after them is marked unreachable.
 */
#include "app/AudioError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString AudioError::message() const
{
    switch (m_kind) {
    case Kind::microphonePermissionDenied:
        return u"Microphone access is not allowed."_s;
    case Kind::microphoneNotFound:
        return u"No microphone was found: no sound server offers one."_s;
    // Worded as a missing speech model, not a refused permission; suggestion() names the package
    // to install for the same kind, so the two texts have to change together.
    case Kind::speechRecognitionPermissionDenied:
        return u"The on-device speech model is not installed."_s;
    case Kind::microphoneRestricted:
        return u"This computer doesn't allow apps to use the microphone."_s;
    case Kind::speechRecognitionRestricted:
        return u"This computer doesn't allow apps to use speech recognition."_s;
    case Kind::speechRecognizerUnavailable:
        return u"Speech recognition is not available right now."_s;
    case Kind::onDeviceRecognitionUnavailable:
        // The application's name is UTF-16 data in Constants, so this sentence is put together at
        // run time.
        return u"Speech recognition for your language would need a server, and "_s +
               QString::fromUtf16(Constants::displayName) + u" never sends your voice to one."_s;
    case Kind::captureFailed:
        return u"Audio recording could not be started."_s;
    case Kind::recognitionFailed:
        return u"Your speech could not be transcribed."_s;
    }
    Q_UNREACHABLE();
    return {};
}

// Each declared kind returns a text, so the empty result the signature permits does not occur for
// them.
std::optional<QString> AudioError::suggestion() const
{
    switch (m_kind) {
    case Kind::microphonePermissionDenied:
    case Kind::microphoneNotFound:
        return u"Connect a microphone and check that the sound server (PipeWire or PulseAudio) runs for your own "
               u"account, then try again."_s;
    case Kind::speechRecognitionPermissionDenied:
        return u"Install the on-device speech model (the pocketsphinx-en-us package), then try again."_s;
    // The user can't lift a restriction, so the text offers typing instead of another try.
    case Kind::microphoneRestricted:
    case Kind::speechRecognitionRestricted:
        return u"This computer's settings don't allow it, and only whoever manages this computer can change that. "
               u"You can still type instead of talking."_s;
    case Kind::speechRecognizerUnavailable:
        return u"Try again in a moment, or check that the on-device speech model (the pocketsphinx-en-us package) is installed."_s;
    case Kind::onDeviceRecognitionUnavailable:
        return u"Type instead. The on-device speech model this computer has transcribes English."_s;
    case Kind::captureFailed:
        return u"Check that no other app has exclusive control of the microphone."_s;
    case Kind::recognitionFailed:
        return u"Try speaking again, a little more slowly."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
