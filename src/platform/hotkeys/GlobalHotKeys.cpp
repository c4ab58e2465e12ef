/*
 * Turns a hot-key status into fixed text spelled like its enumerator.
 */
#include "platform/hotkeys/GlobalHotKeys.h"

QString toRaw(GlobalHotKeys::Status status)
{
    switch (status) {
    case GlobalHotKeys::Status::ok:
        return QStringLiteral("ok");
    case GlobalHotKeys::Status::conflict:
        return QStringLiteral("conflict");
    case GlobalHotKeys::Status::unsupportedKey:
        return QStringLiteral("unsupportedKey");
    case GlobalHotKeys::Status::unavailable:
        return QStringLiteral("unavailable");
    case GlobalHotKeys::Status::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("failed");
}
