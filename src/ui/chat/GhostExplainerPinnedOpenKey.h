#pragma once

class QWidget;

// A flag a view that hosts the composer may set on itself (or any ancestor of the composer) to keep
// the Ghost explainer card up without hover. Read from the nearest widget, the composer itself
// included, that sets it; false when none does. Nothing in the application sets it.
namespace GhostExplainerPinnedOpenKey {

inline constexpr char propertyName[] = "ghostExplainerPinnedOpen";
inline constexpr bool defaultValue = false;

// The value seen from `widget`.
bool read(const QWidget& widget);
// Sets the value on `host`, for the composers inside it.
void write(QWidget& host, bool pinnedOpen);

}  // namespace GhostExplainerPinnedOpenKey
