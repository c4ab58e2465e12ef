/*
 * Keeps a scheme in memory; the setter stores it before emitting, so a slot reading colorScheme()
 * sees the new value.
 */
#include "platform/appearance/FakeColorSchemeSource.h"

FakeColorSchemeSource::FakeColorSchemeSource(DesktopColorScheme scheme, QObject* parent)
    : ColorSchemeSource(parent), m_scheme(scheme)
{
}

void FakeColorSchemeSource::setColorScheme(DesktopColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}
