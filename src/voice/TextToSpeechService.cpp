#include "voice/TextToSpeechService.h"

TextToSpeechService::TextToSpeechService(QObject* parent) : QObject(parent) {}

void TextToSpeechService::stop()
{
    if (!m_isSpeaking)
        return;
    m_isSpeaking = false;
    Q_EMIT isSpeakingChanged(false);
}
