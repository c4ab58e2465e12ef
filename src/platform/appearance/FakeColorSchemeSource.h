#pragma once

#include "platform/appearance/ColorSchemeSource.h"

// A colour-scheme source for tests: the test sets the desktop's scheme.
class FakeColorSchemeSource final : public ColorSchemeSource {
    Q_OBJECT

public:
    explicit FakeColorSchemeSource(DesktopColorScheme scheme = DesktopColorScheme::noPreference,
                                   QObject* parent = nullptr);

    DesktopColorScheme colorScheme() const override { return m_scheme; }
    // Signals a change when `scheme` differs from the current one.
    void setColorScheme(DesktopColorScheme scheme);

private:
    DesktopColorScheme m_scheme;
};
