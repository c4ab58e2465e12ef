#pragma once

#include <QtCore/QObject>

class SettingsRepository;

// Software updates. The build names no update feed and no update-signing key, so the service is
// not configured and never checks.
class UpdateService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)

public:
    UpdateService(SettingsRepository& defaults, bool startingUpdater, QObject* parent = nullptr);

    bool isConfigured() const { return false; }

private:
    SettingsRepository* m_defaults;
};
