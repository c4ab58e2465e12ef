#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

class EgressSession;

class SettingsStore;

// Offers the previous run's crash report of this application for review. At launch, when the user
// has opted in ("crashReportingEnabled"), it finds the newest report the crash handler left in the
// reports folder, takes the user's folder names out of it and holds it for the privacy pane, which
// shows the exact text. Nothing is ever transmitted: "send" only marks the report as handled, as
// "not now" does. Reports are read, never changed or moved; the crash handler writes one at every
// crash, so each launch removes all but the newest ten. Main thread only.
class CrashReportService final : public QObject {
    Q_OBJECT

public:
    // A crash report of an earlier run kept for the user's review: its file name, the file's
    // modification time and its text with the user's folder names taken out.
    struct PendingReport {
        QString id;
        QDateTime date;
        QString redactedText;

        friend bool operator==(const PendingReport&, const PendingReport&) = default;
    };

    // The longest redacted text kept, in user-perceived characters; longer texts are cut and marked.
    static constexpr qsizetype maximumTextLength = 40000;
    // The file-name beginnings of this application's reports: the product word, and the name the
    // application's process had before.
    static constexpr char16_t fileNamePrefix[] = u"Zaravel";
    static constexpr char16_t formerFileNamePrefix[] = u"Lumaret";

    // Without a reports folder: the folder the application's crash handler writes to.
    CrashReportService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    CrashReportService(SettingsStore& settings, std::optional<QString> reportsDirectory,
                       std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    ~CrashReportService() override;

    const QString& reportsDirectory() const { return m_reportsDirectory; }
    // The folder written as "~" in the reports offered; the user's home folder unless set.
    void setHomeFolder(const QString& homeFolder) { m_homeFolder = homeFolder; }

    // The newest reports of this application kept in the reports folder; older ones are removed.
    static constexpr int keptReports = 10;

    // The launch check: removes the reports older than the newest ten (with or without the opt-in),
    // then, with the opt-in on, offers the newest report unless it was handled before or is not
    // UTF-8 text. Its date is the file's modification time, `now` when that is unknown. Any failure
    // ends it quietly with nothing pending.
    void checkForCrashOnLaunch(const QDateTime& now);

    // The newest report of this application in the reports folder (not its subfolders): files
    // named with one of the two prefixes and the extension "ips", both case-sensitive, ordered by
    // modification time.
    std::optional<QString> newestCrashLog() const;

    // `text` with the home folder (the user's when none is given) written as "~" where it stands
    // as a whole path, other users' folder names replaced, and cut after 40000 characters with
    // "\n… (truncated)".
    static QString redact(const QString& text, const std::optional<QString>& homeFolder = std::nullopt);

    // The user's opt-in, stored under "crashReportingEnabled" (off when absent). Turning it off
    // also drops the pending report without recording it; turning it on looks for nothing until
    // the next launch.
    bool isReportingEnabled() const;
    void setReportingEnabled(bool enabled);

    // The crash report of an earlier run waiting for the user's review, if any.
    const std::optional<PendingReport>& pending() const { return m_pending; }
    // Offers `report` for review (the launch check; tests).
    void setPending(std::optional<PendingReport> report);
    // The user has seen the report: its id is recorded as handled, so it is not offered again.
    void dismissPending();
    // Acknowledges the pending report as dismissPending does. There is nowhere to send crash
    // reports, so nothing is transmitted. With nothing pending it does nothing.
    void sendPending();

Q_SIGNALS:
    void pendingChanged();

private:
    // This application's reports in the reports folder, newest first (the order newestCrashLog
    // describes; equal times by name).
    QFileInfoList crashLogsNewestFirst() const;
    // Removes every report of this application but the newest `keptReports`.
    void removeOlderCrashLogs();

    SettingsStore* m_settings;
    QString m_reportsDirectory;
    std::optional<QString> m_homeFolder;
    std::shared_ptr<EgressSession> m_session;
    std::optional<PendingReport> m_pending;
};
