#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

// The platform's speech synthesiser as spoken replies use it. Used on the thread that made it (the
// service's speaking thread); its callbacks may come from another thread.
class SpeechSynthesizer {
public:
    struct Voice {
        enum class Quality { standard = 0, enhanced = 1, premium = 2 };
        QString identifier;
        QString name;
        QString language;  // BCP 47 code, e.g. "en-US"
        Quality quality = Quality::standard;
        friend bool operator==(const Voice&, const Voice&) = default;
    };

    virtual ~SpeechSynthesizer() = default;

    // The names of the speech engines that can speak; empty when none is installed or none could
    // start, so that nothing is spoken.
    virtual QStringList engines() const = 0;
    virtual QList<Voice> voices() const = 0;
    virtual float minimumRate() const = 0;
    virtual float maximumRate() const = 0;
    // Speaks `text` with the voice `voiceIdentifier` (none: the default voice for the user's
    // language) at `rate` (between minimumRate and maximumRate).
    virtual void speak(const QString& text, const std::optional<QString>& voiceIdentifier, float rate) = 0;
    virtual bool isSpeaking() const = 0;
    // Stops at once, not at a word boundary.
    virtual void stopSpeaking() = 0;

    // Called when an utterance starts, and when one finishes or is cancelled (any thread).
    void setOnStarted(std::function<void()> callback) { m_onStarted = std::move(callback); }
    void setOnFinished(std::function<void()> callback) { m_onFinished = std::move(callback); }

protected:
    SpeechSynthesizer() = default;
    std::function<void()> m_onStarted;
    std::function<void()> m_onFinished;
};
