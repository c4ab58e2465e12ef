#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

// The application's appearance as the user chose it. Stored by its raw text.
enum class AppAppearance {
    system,   // follows the desktop's own appearance
    light,    // always light
    dark,     // always dark
    gallery,  // dark, with the backdrop painting named by the `galleryBackdrop` setting
};

// Every case, in the order the appearance picker lists them.
inline constexpr std::array<AppAppearance, 4> allAppAppearances{
    AppAppearance::system, AppAppearance::light, AppAppearance::dark, AppAppearance::gallery};

QString toRaw(AppAppearance appearance);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<AppAppearance> appAppearanceFromRaw(const QString& raw);

// The name shown in the appearance picker ("Match System", "Light", "Dark", "Gallery").
QString title(AppAppearance appearance);

// The colour scheme the desktop prefers, which `system` follows.
enum class SystemColorScheme {
    noPreference,  // the desktop says none (or cannot say): the platform theme's own palette
    dark,
    light,
};

// Puts `appearance` on the running application and remembers it as the appearance in force:
// `system` follows the desktop's colour scheme (systemColorScheme()): the dark palette for dark, the
// light palette for light and, with no preference, no palette of ours, so the application follows
// the platform theme (and its changes) again; `light` sets the light palette; `dark` and `gallery`
// set the dark palette. Does nothing when the process has no GUI application object. Main thread.
void applyAppearance(AppAppearance appearance);

// The desktop's colour scheme as last set; noPreference until then.
SystemColorScheme systemColorScheme();
// Sets the desktop's colour scheme and, while `system` is the appearance in force, applies it at once,
// so that "Match System" follows a change of the desktop's scheme while the application runs. Light,
// Dark and Gallery stay as they are. Main thread.
void setSystemColorScheme(SystemColorScheme scheme);
