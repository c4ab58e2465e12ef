#include "companion/CompanionArtStore.h"

CompanionArtStore::CompanionArtStore(SettingsStore& settings, QObject* parent) : QObject(parent), m_settings(&settings)
{
}
