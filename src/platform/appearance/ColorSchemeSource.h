#pragma once

#include <QtCore/QObject>

// The colour scheme the desktop prefers for applications, as its settings service says.
enum class DesktopColorScheme {
    noPreference,  // none said, or no settings service: the platform theme's own palette
    dark,
    light,
};

// Tells the desktop's preferred colour scheme and every change of it while the application runs.
// The application uses PortalColorSchemeSource; tests use FakeColorSchemeSource. Main thread only;
// the signal is sent from the main thread's event loop.
class ColorSchemeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The scheme last heard of; noPreference until the desktop has said one.
    virtual DesktopColorScheme colorScheme() const = 0;

Q_SIGNALS:
    // Sent when the scheme differs from the one before.
    void colorSchemeChanged(DesktopColorScheme scheme);
};
