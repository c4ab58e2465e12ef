/*
 * Finds the newest crash report in a folder, redacts it and holds it as pending until the user
 * dismisses it. The launch check prunes old files, filters by opt-in and by the id last handled,
 * then passes the decoded text through `redact` to `setPending`, which announces changes.
 * Dismissing stores the file name in the settings, and the next launch compares against it.
 * Listing, pruning and choosing share one sorted order, so the file offered is among those kept.
 */
#include "system/CrashReportService.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "network/EgressSession.h"
#include "support/Log.h"
#include "system/CrashHandler.h"
#include "support/TextLimits.h"
#include "system/ReportText.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString reportingEnabledKey = u"crashReportingEnabled"_s;
const QString lastHandledKey = u"lastHandledCrashReportID"_s;
// A report is a few kilobytes; anything far beyond the kept text is not read whole.
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

bool isReportName(const QString& name)
{
    return (name.startsWith(QString::fromUtf16(CrashReportService::fileNamePrefix))
            || name.startsWith(QString::fromUtf16(CrashReportService::formerFileNamePrefix)))
           && name.endsWith(u".ips"_s);
}

}  // namespace

CrashReportService::CrashReportService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent)
    : CrashReportService(settings, std::nullopt, std::move(session), parent)
{
}

CrashReportService::CrashReportService(SettingsStore& settings, std::optional<QString> reportsDirectory,
                                       std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent),
      m_settings(&settings),
      m_reportsDirectory(reportsDirectory ? *reportsDirectory : CrashHandler::reportsDirectory()),
      m_session(std::move(session))
{
}

CrashReportService::~CrashReportService() = default;

QFileInfoList CrashReportService::crashLogsNewestFirst() const
{
    const QDir folder(m_reportsDirectory);
    if (!folder.exists())
        return {};
    QFileInfoList reports;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (isReportName(entry.fileName()))
            reports.append(entry);
    }
    // A date that cannot be read counts as the distant past; reports of one time keep the order of
    // their names.
    const auto timeOf = [](const QFileInfo& entry) {
        const QDateTime modified = entry.lastModified();
        return modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(reports.begin(), reports.end(),
                     [&](const QFileInfo& a, const QFileInfo& b) { return timeOf(a) > timeOf(b); });
    return reports;
}

std::optional<QString> CrashReportService::newestCrashLog() const
{
    const QFileInfoList reports = crashLogsNewestFirst();
    if (reports.isEmpty())
        return std::nullopt;
    return reports.first().absoluteFilePath();
}

void CrashReportService::removeOlderCrashLogs()
{
    const QFileInfoList reports = crashLogsNewestFirst();
    int removed = 0;
    // The list is sorted newest first, so everything from index `keptReports` on is surplus: of 13
    // reports, those at 10, 11 and 12 go. A file that cannot be removed is logged and the loop
    // carries on.
    for (qsizetype i = keptReports; i < reports.size(); ++i) {
        if (QFile::remove(reports[i].absoluteFilePath()))
            ++removed;
        else
            Log::app().error(u"An old crash log could not be removed");
    }
    if (removed > 0)
        Log::app().info(u"Removed %1 old crash logs", removed);
}

void CrashReportService::checkForCrashOnLaunch(const QDateTime& now)
{
    removeOlderCrashLogs();
    if (!isReportingEnabled())
        return;
    const std::optional<QString> path = newestCrashLog();
    if (!path)
        return;
    const QFileInfo info(*path);
    const QString id = info.fileName();
    // Only the newest report is compared. Once it is handled, older ones are not offered in its
    // place, even if they were never shown.
    if (m_settings->repository().string(lastHandledKey) == id)
        return;

    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize)
        return;
    // The read is limited as well as the size check, so a file that grows in between cannot bring
    // in more than the maximum.
    const QByteArray bytes = file.read(maximumFileSize);
    // Stateless makes a sequence cut off at the end of the data count as an error, rather than
    // being held back for a further call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;

    const QDateTime modified = info.lastModified();
    // The home folder is applied here and not later, so `setHomeFolder` has an effect only when
    // called before the launch check.
    setPending(PendingReport{id, modified.isValid() ? modified : now, redact(text, m_homeFolder)});
    Log::app().info(u"Found an unreported crash log from a previous run");
}

QString CrashReportService::redact(const QString& text, const std::optional<QString>& homeFolder)
{
    // Redaction comes before the cut: the other way round, the limit could split a folder's path
    // and leave a piece that no longer matches.
    const QString redacted = ReportText::redactHomeFolders(text, homeFolder ? *homeFolder : QDir::homePath());
    const QString kept = TextLimits::firstCharacters(redacted, maximumTextLength);
    // Equal sizes mean nothing was cut. Otherwise the mark is added on top of the limit, so a cut
    // text is slightly longer than `maximumTextLength`.
    if (kept.size() == redacted.size())
        return redacted;
    return kept + u"\n\u2026 (truncated)"_s;
}

bool CrashReportService::isReportingEnabled() const
{
    return m_settings->repository().boolValue(reportingEnabledKey, false);
}

void CrashReportService::setReportingEnabled(bool enabled)
{
    m_settings->repository().setBool(enabled, reportingEnabledKey);
    if (!enabled)
        setPending(std::nullopt);
    Log::app().info(u"Crash reporting opt-in set to %1", enabled ? 1 : 0);
}

void CrashReportService::setPending(std::optional<PendingReport> report)
{
    // Setting an equal report, or clearing when nothing is pending, emits no signal, so listeners
    // hear of real changes only.
    if (m_pending == report)
        return;
    m_pending = std::move(report);
    Q_EMIT pendingChanged();
}

void CrashReportService::dismissPending()
{
    // The id has to be stored before the report is cleared, as it is read from it. Listeners of
    // `pendingChanged` thus already find it recorded.
    if (m_pending)
        m_settings->repository().setString(m_pending->id, lastHandledKey);
    setPending(std::nullopt);
}

void CrashReportService::sendPending()
{
    if (!m_pending)
        return;
    dismissPending();
    Log::app().info(u"Crash report acknowledged; no endpoint configured, nothing sent");
}
