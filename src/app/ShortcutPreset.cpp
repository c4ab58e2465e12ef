/*
 * Maps each shortcut preset to its stored text, its on-screen label, and the key code and modifier
 * mask used to register it. The mappings are separate switches over the same enum, so a new preset
 * needs a case in each and an entry in allShortcutPresets. Reading a stored text back goes through
 * toRaw, so the two directions cannot drift apart.
 */
#include "app/ShortcutPreset.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int spaceKey = 49;
constexpr int cKey = 8;
constexpr int vKey = 9;
constexpr int f13Key = 105;

}  // namespace

// Settings are stored under these texts, so changing one makes values already saved under it
// unrecognised. They differ from the labels: commandShiftSpace is shown as Ctrl+Shift+Space.
QString toRaw(ShortcutPreset preset)
{
    switch (preset) {
    case ShortcutPreset::optionSpace:
        return u"optionSpace"_s;
    case ShortcutPreset::controlSpace:
        return u"controlSpace"_s;
    case ShortcutPreset::commandShiftSpace:
        return u"commandShiftSpace"_s;
    case ShortcutPreset::optionC:
        return u"optionC"_s;
    case ShortcutPreset::optionV:
        return u"optionV"_s;
    case ShortcutPreset::functionF13:
        return u"functionF13"_s;
    case ShortcutPreset::disabled:
        return u"disabled"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ShortcutPreset> shortcutPresetFromRaw(const QString& raw)
{
    // A preset left out of the array would still be written by toRaw but never be found here.
    for (const ShortcutPreset preset : allShortcutPresets) {
        if (raw == toRaw(preset))
            return preset;
    }
    return std::nullopt;
}

QString label(ShortcutPreset preset)
{
    switch (preset) {
    case ShortcutPreset::optionSpace:
        return u"Alt+Space"_s;
    case ShortcutPreset::controlSpace:
        return u"Ctrl+Space"_s;
    case ShortcutPreset::commandShiftSpace:
        return u"Ctrl+Shift+Space"_s;
    case ShortcutPreset::optionC:
        return u"Alt+C"_s;
    case ShortcutPreset::optionV:
        return u"Alt+V"_s;
    case ShortcutPreset::functionF13:
        return u"F13"_s;
    case ShortcutPreset::disabled:
        return u"Disabled"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<int> keyCode(ShortcutPreset preset)
{
    switch (preset) {
    case ShortcutPreset::optionSpace:
    case ShortcutPreset::controlSpace:
    case ShortcutPreset::commandShiftSpace:
        return spaceKey;
    case ShortcutPreset::optionC:
        return cKey;
    case ShortcutPreset::optionV:
        return vKey;
    case ShortcutPreset::functionF13:
        return f13Key;
    case ShortcutPreset::disabled:
        // keyCode and modifiers are both empty for this preset and for no other, so the two agree
        // on whether there is a key to register.
        return std::nullopt;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

std::optional<int> modifiers(ShortcutPreset preset)
{
    switch (preset) {
    case ShortcutPreset::optionSpace:
    case ShortcutPreset::optionC:
    case ShortcutPreset::optionV:
        return shortcutOptionModifier;
    case ShortcutPreset::controlSpace:
        return shortcutControlModifier;
    case ShortcutPreset::commandShiftSpace:
        // The bits combine to 256 | 512 = 768.
        return shortcutCommandModifier | shortcutShiftModifier;
    case ShortcutPreset::functionF13:
        // Zero means a key without modifiers, which is still registered. Callers must test whether
        // the optional holds a value, not whether the mask is zero.
        return 0;
    case ShortcutPreset::disabled:
        return std::nullopt;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
