#pragma once

#include "voice/SpeechSynthesizer.h"

#include "BuildPaths.h"

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>

// The voices of a real speech-dispatcher (espeak-ng) voice list, as the desktop's synthesiser
// reports them: thirteen thousand names such as "Armenian (West Armenia)+Half-LifeAnnouncementSystem".
// SPEECH_VOICES_FIXTURE names the file.
namespace TestSupport {

inline QList<SpeechSynthesizer::Voice> speechDispatcherVoices()
{
    QList<SpeechSynthesizer::Voice> voices;
    QFile file(QStringLiteral(SPEECH_VOICES_FIXTURE));
    if (!file.open(QIODevice::ReadOnly))
        return voices;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        const QString language = line.left(tab);
        const QString name = line.mid(tab + 1);
        // The identifier carries the tag Qt gives such a voice's locale ("en" for one it does not know).
        const QString tag = language.isEmpty() ? QStringLiteral("en") : language;
        voices.append({tag + u'/' + name, name, language, SpeechSynthesizer::Voice::Quality::standard});
    }
    return voices;
}

}  // namespace TestSupport
