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
    // A crash log of an earlier run kept for the user's review: its file name, the file's
    // modification time and its text with the user's home folder taken out.
    struct PendingReport {
        QString id;
        QDateTime date;
        QString redactedText;

        friend bool operator==(const PendingReport&, const PendingReport&) = default;
    };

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
