#pragma once

#include <QtCore/QString>

#include <optional>

// Whether the user let the application use the microphone or speech recognition.
enum class PermissionState {
    notDetermined,  // never asked
    granted,
    denied,
};

namespace PermissionStates {
// The raw text of a state ("notDetermined", "granted", "denied").
QString rawValue(PermissionState state);
// The state of a raw text; nothing for any other text.
std::optional<PermissionState> fromRawValue(const QString& raw);
}  // namespace PermissionStates
