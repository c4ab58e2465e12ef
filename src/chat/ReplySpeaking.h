#pragma once

#include <QtCore/QString>

#include <optional>

// Reads delivered replies aloud. The chat session speaks and stops through this interface; the
// application's text-to-speech service stands behind it.
class ReplySpeaking {
public:
    virtual ~ReplySpeaking() = default;

    // Stops any speech, then speaks `markdown` as speakable text.
    virtual void speak(const QString& markdown, const std::optional<QString>& voiceIdentifier, double speakingRate,
                       bool speakCodeBlocks) = 0;
    // Stops at once when speaking.
    virtual void stop() = 0;
    virtual bool isSpeaking() const = 0;

protected:
    ReplySpeaking() = default;
    ReplySpeaking(const ReplySpeaking&) = default;
    ReplySpeaking& operator=(const ReplySpeaking&) = default;
};
