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

// Puts `appearance` on the running application: `system` removes any palette of ours so the
// application follows the platform theme again; `light` sets the light palette; `dark` and `gallery`
// set the dark palette. Does nothing when the process has no GUI application object.
void applyAppearance(AppAppearance appearance);
