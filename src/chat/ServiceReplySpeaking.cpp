#include "chat/ServiceReplySpeaking.h"

#include "voice/TextToSpeechService.h"

void ServiceReplySpeaking::speak(const QString&, const std::optional<QString>&, double, bool) { m_tts->stop(); }

void ServiceReplySpeaking::stop() { m_tts->stop(); }

bool ServiceReplySpeaking::isSpeaking() const { return m_tts->isSpeaking(); }
