#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

// A global hot key the user can pick for bringing up the chat or for push-to-talk. Stored by its raw
// text.
enum class ShortcutPreset {
    optionSpace,
    controlSpace,
    commandShiftSpace,
    optionC,
    optionV,
    functionF13,
    disabled,  // no hot key is registered
};

// Every case, in the order the hot-key pickers list them.
inline constexpr std::array<ShortcutPreset, 7> allShortcutPresets{
    ShortcutPreset::optionSpace, ShortcutPreset::controlSpace, ShortcutPreset::commandShiftSpace,
    ShortcutPreset::optionC,     ShortcutPreset::optionV,      ShortcutPreset::functionF13,
    ShortcutPreset::disabled};

// The bits of a preset's modifier mask.
inline constexpr int shortcutCommandModifier = 256;
inline constexpr int shortcutShiftModifier = 512;
inline constexpr int shortcutOptionModifier = 2048;
inline constexpr int shortcutControlModifier = 4096;

QString toRaw(ShortcutPreset preset);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<ShortcutPreset> shortcutPresetFromRaw(const QString& raw);

// The text shown for the preset, written as this desktop writes keys ("Alt+Space", ..., "Disabled").
QString label(ShortcutPreset preset);
// The virtual key code the hot key is registered with (Space 49, C 8, V 9, F13 105); nothing for
// `disabled`.
std::optional<int> keyCode(ShortcutPreset preset);
// The modifier mask the hot key is registered with, a combination of the bits above (0 for F13);
// nothing for `disabled`.
std::optional<int> modifiers(ShortcutPreset preset);
