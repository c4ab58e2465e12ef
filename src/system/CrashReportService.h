#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <memory>

class EgressSession;

class SettingsStore;

// Offers the previous run's crash report of this application for review. Nothing is pending at
// start.
class CrashReportService final : public QObject {
    Q_OBJECT

public:
    // Without a reports folder: the folder the application's crash handler writes to.
    CrashReportService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    ~CrashReportService() override;

    // Looks for a crash report of a previous run that was not handled before. The application
    // writes no crash reports yet, so there is none to find.
    void checkForCrashOnLaunch(const QDateTime& now);

private:
    SettingsStore* m_settings;
    std::shared_ptr<EgressSession> m_session;
};
