#pragma once

#include <QtCore/QObject>

class SettingsStore;

// The companion's animation art. It selects the character the settings name when its art is
// found, else the first one found. The application ships no character art yet, so nothing is
// selected.
class CompanionArtStore final : public QObject {
    Q_OBJECT

public:
    explicit CompanionArtStore(SettingsStore& settings, QObject* parent = nullptr);

private:
    SettingsStore* m_settings;
};
