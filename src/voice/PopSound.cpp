/*
 * Hands out a play function whose copies share one sound effect; the outer shared pointer keeps it
 * copyable, as std::function requires.
 */
#include "voice/PopSound.h"

#include <QtCore/QUrl>
#include <QtMultimedia/QSoundEffect>

#include <memory>

std::function<void()> makePopSound()
{
    auto effect = std::make_shared<std::unique_ptr<QSoundEffect>>();
    return [effect] {
        if (!*effect) {
            *effect = std::make_unique<QSoundEffect>();
            (*effect)->setSource(QUrl(QStringLiteral("qrc:/sounds/pop.wav")));
        }
        (*effect)->play();
    };
}
