/*
 * Forwards speech requests to the text-to-speech service.
 */
#include "chat/ServiceReplySpeaking.h"

#include "voice/TextToSpeechService.h"

void ServiceReplySpeaking::speak(const QString& markdown, const std::optional<QString>& voiceIdentifier,
                                 double speakingRate, bool speakCodeBlocks)
{
    // The last two arguments change places here; bool and double convert into each other silently.
    m_tts->speak(markdown, voiceIdentifier, speakCodeBlocks, speakingRate);
}

void ServiceReplySpeaking::stop() { m_tts->stop(); }

bool ServiceReplySpeaking::isSpeaking() const { return m_tts->isSpeaking(); }
