#include "app/AudioError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString AudioError::message() const
{
    switch (m_kind) {
    case Kind::microphonePermissionDenied:
        return u"Microphone access is not allowed."_s;
    case Kind::speechRecognitionPermissionDenied:
        return u"Speech recognition is not allowed."_s;
    case Kind::microphoneRestricted:
        return u"This Mac doesn't allow apps to use the microphone."_s;
    case Kind::speechRecognitionRestricted:
        return u"This Mac doesn't allow apps to use speech recognition."_s;
    case Kind::speechRecognizerUnavailable:
        return u"Speech recognition is not available right now."_s;
    case Kind::onDeviceRecognitionUnavailable:
        return u"Speech recognition for your language needs Apple's servers on this Mac, and "_s +
               QString::fromUtf16(Constants::displayName) + u" never sends your voice there."_s;
    case Kind::captureFailed:
        return u"Audio recording could not be started."_s;
    case Kind::recognitionFailed:
        return u"Your speech could not be transcribed."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> AudioError::suggestion() const
{
    switch (m_kind) {
    case Kind::microphonePermissionDenied:
        return u"Allow microphone access in System Settings → Privacy & Security → Microphone."_s;
    case Kind::speechRecognitionPermissionDenied:
        return u"Allow speech recognition in System Settings → Privacy & Security → Speech Recognition."_s;
    case Kind::microphoneRestricted:
    case Kind::speechRecognitionRestricted:
        return u"This Mac's settings don't allow it, and only whoever manages this computer can change that. "
               u"You can still type instead of talking."_s;
    case Kind::speechRecognizerUnavailable:
        return u"Try again in a moment, or check that dictation languages are installed."_s;
    case Kind::onDeviceRecognitionUnavailable:
        // This path is written with ">", unlike the "→" of the other settings paths.
        return u"Type instead, or switch to a language this Mac can transcribe by itself under "
               u"System Settings > Keyboard > Dictation."_s;
    case Kind::captureFailed:
        return u"Check that no other app has exclusive control of the microphone."_s;
    case Kind::recognitionFailed:
        return u"Try speaking again, a little more slowly."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
