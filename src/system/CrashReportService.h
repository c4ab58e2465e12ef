#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <memory>
#include <optional>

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

    // The user's opt-in, stored under "crashReportingEnabled" (off when absent). Turning it off
    // also drops the pending report; turning it on looks for nothing until the next launch.
    bool isReportingEnabled() const;
    void setReportingEnabled(bool enabled);

    // The crash report of an earlier run waiting for the user's review, if any.
    const std::optional<PendingReport>& pending() const { return m_pending; }
    // Offers `report` for review (the launch check; tests).
    void setPending(std::optional<PendingReport> report);
    // The user has seen the report: its id is recorded as handled, so it is not offered again.
    void dismissPending();
    // Acknowledges the pending report as dismissPending does. This version has nowhere to send
    // crash reports, so nothing is transmitted.
    void sendPending();

Q_SIGNALS:
    void pendingChanged();

private:
    SettingsStore* m_settings;
    std::shared_ptr<EgressSession> m_session;
    std::optional<PendingReport> m_pending;
};
