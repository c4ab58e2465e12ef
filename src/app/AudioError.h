#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QHashFunctions>

#include <cstddef>
#include <functional>

// A failure of voice input. Carries no values, so it compares and hashes by case. No case is
// retryable: each one needs the user to change something first.
class AudioError final : public UserPresentableError {
public:
    enum class Kind {
        microphonePermissionDenied,  // the sound server refused this application
        microphoneNotFound,          // no sound server, or none that offers an input device
        speechRecognitionPermissionDenied,
        microphoneRestricted,
        speechRecognitionRestricted,
        speechRecognizerUnavailable,
        onDeviceRecognitionUnavailable,
        captureFailed,
        recognitionFailed,
    };

    explicit AudioError(Kind kind) : m_kind(kind) {}

    static AudioError microphonePermissionDenied() { return AudioError(Kind::microphonePermissionDenied); }
    static AudioError microphoneNotFound() { return AudioError(Kind::microphoneNotFound); }
    static AudioError speechRecognitionPermissionDenied()
    {
        return AudioError(Kind::speechRecognitionPermissionDenied);
    }
    static AudioError microphoneRestricted() { return AudioError(Kind::microphoneRestricted); }
    static AudioError speechRecognitionRestricted() { return AudioError(Kind::speechRecognitionRestricted); }
    static AudioError speechRecognizerUnavailable() { return AudioError(Kind::speechRecognizerUnavailable); }
    static AudioError onDeviceRecognitionUnavailable() { return AudioError(Kind::onDeviceRecognitionUnavailable); }
    static AudioError captureFailed() { return AudioError(Kind::captureFailed); }
    static AudioError recognitionFailed() { return AudioError(Kind::recognitionFailed); }

    Kind kind() const { return m_kind; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

    bool operator==(const AudioError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const AudioError& error, size_t seed = 0)
{
    return qHash(static_cast<int>(error.kind()), seed);
}

template <>
struct std::hash<AudioError> {
    std::size_t operator()(const AudioError& error) const noexcept
    {
        return std::hash<AudioError::Kind>{}(error.kind());
    }
};
