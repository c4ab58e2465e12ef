/*
 * Turns permission states into fixed texts and back; reading back searches through the writing
 * direction, so each word is spelled in one function.
 */
#include "voice/PermissionState.h"

using namespace Qt::StringLiterals;

namespace PermissionStates {

QString rawValue(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined:
        return u"notDetermined"_s;
    case PermissionState::granted:
        return u"granted"_s;
    case PermissionState::denied:
        return u"denied"_s;
    }
    return u"notDetermined"_s;
}

std::optional<PermissionState> fromRawValue(const QString& raw)
{
    // A state left out of this list could be written but not read back.
    for (PermissionState state : {PermissionState::notDetermined, PermissionState::granted, PermissionState::denied})
        if (rawValue(state) == raw)
            return state;
    return std::nullopt;
}

}  // namespace PermissionStates
