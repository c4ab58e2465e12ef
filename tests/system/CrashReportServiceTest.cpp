/*
 * Checks how crash reports left in a folder are found, redacted, offered for review and recorded
 * as handled. The service gets its settings from an in-memory repository, so a test can read back
 * by key what was stored. The launch tests add a temporary folder whose files have chosen
 * modification times; they write files, build a service over the folder, run the launch check and
 * look at the pending report. Settings and files outlive each service, and that is how a second
 * launch is imitated. Redaction is tested apart, through a static function on plain strings.
 */
#include "system/CrashReportService.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Tests that skip the folder scan hand this over with setPending. Its id is the value that must
// turn up in the settings once the report is handled.
const CrashReportService::PendingReport report{u"Lumaret-2026-12-12-101500.crash"_s,
                                               QDateTime(QDate(2026, 12, 12), QTime(10, 15), Qt::UTC),
                                               u"Thread 0 crashed in ~/src"_s};

}  // namespace

TEST(CrashReportServiceTest, DismissingOrSendingRecordsTheReportAsHandledAndSendsNothing)
{
    // Sending and dismissing must leave the same trace, so both run through the same expectations.
    // The repository is new on each pass; otherwise the id stored by the first pass would satisfy
    // the check in the second.
    for (const bool send : {false, true}) {
        auto defaults = std::make_shared<InMemorySettingsRepository>();
        SettingsStore settings(defaults);
        CrashReportService service(settings, nullptr);
        service.setPending(report);
        // The spy is attached after setPending, so its count of one covers the handling alone and
        // not the arrival of the report.
        QSignalSpy changes(&service, &CrashReportService::pendingChanged);
        if (send)
            service.sendPending();
        else
            service.dismissPending();
        EXPECT_FALSE(service.pending());
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(defaults->string(u"lastHandledCrashReportID"_s), report.id);
    }
}

TEST(CrashReportServiceTest, TurningReportingOffDropsThePendingReportAndTheOptInIsStored)
{
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    SettingsStore settings(defaults);
    CrashReportService service(settings, nullptr);
    // With an empty repository the opt-in reads as off.
    EXPECT_FALSE(service.isReportingEnabled());
    service.setReportingEnabled(true);
    // The fallback passed here is the opposite of the expected value, so a key that was never
    // written fails the check. The later read does the same with true as its fallback.
    EXPECT_TRUE(defaults->boolValue(u"crashReportingEnabled"_s, false));
    service.setPending(report);
    service.setReportingEnabled(false);
    // Dropping a report is not the same as handling it: the pending one goes, but its id is not
    // recorded, so a later launch may offer it again.
    EXPECT_FALSE(service.pending());
    EXPECT_FALSE(defaults->boolValue(u"crashReportingEnabled"_s, true));
    // Turning it off with nothing pending records nothing as handled.
    EXPECT_FALSE(defaults->string(u"lastHandledCrashReportID"_s));
}

namespace {

// A reports folder with files of given ages, and an opted-in settings store to review them with.
struct ReportsFixture {
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<InMemorySettingsRepository> defaults = std::make_shared<InMemorySettingsRepository>();
    // This must stay below the repository, because members are initialised in the order they are
    // declared and the store is built from it.
    SettingsStore settings{defaults};
    // A fixed time in UTC keeps the file ages independent of the clock and time zone of the
    // machine.
    const QDateTime base = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);

    // Tests start opted in. Those that need the other state set the key to false or remove it
    // afterwards.
    ReportsFixture() { defaults->setBool(true, u"crashReportingEnabled"_s); }

    // Writes the file first and then moves its modification time to the base plus the given
    // minutes, since the order of the reports comes from that time and not from the order of
    // writing. The name may contain a subfolder.
    QString write(const QString& name, const QByteArray& bytes, int minutesAfterBase)
    {
        const QString path = folder.write(name, bytes);
        QFile file(path);
        // The time can only be set on an open file, and ReadWrite opens it without emptying it, so
        // the bytes just written stay.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(base.addSecs(minutesAfterBase * 60), QFileDevice::FileModificationTime));
        return path;
    }

    // A fresh start: a new service over the same folder and settings runs the launch check.
    std::optional<CrashReportService::PendingReport> launch()
    {
        CrashReportService service(settings, folder.path(), nullptr);
        // Set before the check, so that the text is redacted against this folder and not the home
        // folder of whoever runs the tests.
        service.setHomeFolder(u"/home/alice"_s);
        // Thirty days after the base is later than any file time used here, so these tests also
        // show that a month-old report is still offered.
        service.checkForCrashOnLaunch(base.addDays(30));
        // The result is returned by value, because the service ends with this function.
        return service.pending();
    }
};

}  // namespace

TEST(CrashReportServiceTest, TheLaunchCheckOffersTheNewestReportOfThisApplicationOnly)
{
    ReportsFixture reports;
    // Either name prefix counts and the modification time decides: minute 5 wins over minute 1.
    reports.write(u"Zaravel-older.ips"_s, "older at /home/alice/x", 1);
    reports.write(u"Lumaret-newer.ips"_s, "newer at /home/alice/x", 5);
    // Newer still, but not reports of this application.
    reports.write(u"Zaravel-capitals.IPS"_s, "x", 9);
    // Minute 9 would beat minute 5, so any of these files that got through the filter would be
    // offered and fail the id check. They differ by extension, by prefix, by the case of the
    // prefix and by lying in a subfolder.
    reports.write(u"Zaravel-other.crash"_s, "x", 9);
    reports.write(u"Editor-crash.ips"_s, "x", 9);
    reports.write(u"zaravel-lower.ips"_s, "x", 9);
    reports.write(u"sub/Zaravel-nested.ips"_s, "x", 9);

    const std::optional<CrashReportService::PendingReport> pending = reports.launch();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, u"Lumaret-newer.ips"_s);
    // The report's date is the file's modification time, here 09:05 UTC.
    EXPECT_EQ(pending->date, reports.base.addSecs(5 * 60));
    EXPECT_EQ(pending->redactedText, u"newer at ~/x"_s);
}

TEST(CrashReportServiceTest, NothingIsOfferedWithoutTheOptInAHandledReportOrReadableText)
{
    {
        ReportsFixture reports;
        // The report itself is a good one, so only the setting can keep it from being offered.
        reports.defaults->setBool(false, u"crashReportingEnabled"_s);
        reports.write(u"Zaravel-1.ips"_s, "crash", 1);
        EXPECT_FALSE(reports.launch());
        // Absent counts as off too.
        reports.defaults->remove(u"crashReportingEnabled"_s);
        EXPECT_FALSE(reports.launch());
    }
    {
        ReportsFixture reports;
        // The bytes 0xff and 0xfe never occur in UTF-8, so this file cannot be decoded as text,
        // and such a report is passed over.
        reports.write(u"Zaravel-1.ips"_s, QByteArray("bad \xff\xfe bytes", 11), 1);
        EXPECT_FALSE(reports.launch());
    }
    {
        ReportsFixture reports;
        // The folder does not exist. The check then finds nothing instead of failing.
        CrashReportService service(reports.settings, reports.folder.filePath(u"missing"_s), nullptr);
        service.checkForCrashOnLaunch(reports.base);
        EXPECT_FALSE(service.pending());
        EXPECT_FALSE(service.newestCrashLog());
    }
}

TEST(CrashReportServiceTest, ADismissedReportIsNotOfferedAgainButANewerOneIs)
{
    ReportsFixture reports;
    reports.write(u"Zaravel-1.ips"_s, "first", 1);
    {
        // The service lives only in this block. What the next launch knows of the dismissal can
        // therefore come only from the settings and the folder.
        CrashReportService service(reports.settings, reports.folder.path(), nullptr);
        service.checkForCrashOnLaunch(reports.base);
        ASSERT_TRUE(service.pending());
        service.dismissPending();
    }
    // The first report is still the newest file in the folder, but its id is the one recorded as
    // handled.
    EXPECT_FALSE(reports.launch());
    reports.write(u"Zaravel-2.ips"_s, "second", 2);
    const auto pending = reports.launch();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, u"Zaravel-2.ips"_s);
    // A handled report is not removed for being handled.
    EXPECT_TRUE(QFile::exists(reports.folder.filePath(u"Zaravel-1.ips"_s)));
}

TEST(CrashReportServiceTest, EachLaunchKeepsOnlyTheNewestTenReportsWithOrWithoutTheOptIn)
{
    // Trimming the folder does not depend on the opt-in; only offering a report does.
    for (const bool optedIn : {true, false}) {
        SCOPED_TRACE(optedIn ? "opted in" : "not opted in");
        ReportsFixture reports;
        reports.defaults->setBool(optedIn, u"crashReportingEnabled"_s);
        // Twelve reports, written out of order: "r-1" is the oldest, "r-12" the newest. The former
        // name counts as a report too.
        for (const int minutes : {5, 12, 1, 7, 3, 11, 9, 2, 10, 4, 8, 6}) {
            // The file of minute 4 shows that both prefixes share one limit. If it were not
            // counted, eleven reports would remain, only "r-1" would go and "r-2" would wrongly
            // stay.
            const QString prefix = minutes == 4 ? u"Lumaret"_s : u"Zaravel"_s;
            reports.write(prefix + u"-r-"_s + QString::number(minutes) + u".ips"_s, "crash", minutes);
        }
        // Files that are not reports of this application stay, however old.
        reports.write(u"Editor-crash.ips"_s, "x", 0);
        // Minute 0 is older than every report, so these files would be the first to go if they
        // were counted.
        reports.write(u"Zaravel-notes.txt"_s, "x", 0);
        reports.write(u"sub/Zaravel-nested.ips"_s, "x", 0);

        // The trimming happens in this check, so the folder is listed only afterwards.
        const std::optional<CrashReportService::PendingReport> pending = reports.launch();

        // Twelve reports less ten leaves two to remove, "r-1" and "r-2". The list is sorted by
        // name, which puts "r-10" before "r-3", and it holds no subfolders, so the nested file is
        // checked separately.
        EXPECT_EQ(QDir(reports.folder.path()).entryList(QDir::Files, QDir::Name),
                  (QStringList{u"Editor-crash.ips"_s, u"Lumaret-r-4.ips"_s, u"Zaravel-notes.txt"_s,
                               u"Zaravel-r-10.ips"_s, u"Zaravel-r-11.ips"_s, u"Zaravel-r-12.ips"_s, u"Zaravel-r-3.ips"_s,
                               u"Zaravel-r-5.ips"_s, u"Zaravel-r-6.ips"_s, u"Zaravel-r-7.ips"_s, u"Zaravel-r-8.ips"_s,
                               u"Zaravel-r-9.ips"_s}));
        EXPECT_TRUE(QFile::exists(reports.folder.filePath(u"sub/Zaravel-nested.ips"_s)));
        // The newest is still offered for review.
        ASSERT_EQ(pending.has_value(), optedIn);
        // Without the opt-in there is no report to look into, and reading the empty optional would
        // be undefined.
        if (pending) {
            EXPECT_EQ(pending->id, u"Zaravel-r-12.ips"_s);
        }
    }
}

TEST(CrashReportServiceTest, TurningTheOptInOffAndOnOffersTheSameReportAtTheNextLaunch)
{
    ReportsFixture reports;
    reports.write(u"Zaravel-1.ips"_s, "crash", 1);
    {
        CrashReportService service(reports.settings, reports.folder.path(), nullptr);
        service.checkForCrashOnLaunch(reports.base);
        ASSERT_TRUE(service.pending());
        // This drops the pending report without recording its id, which is why the launch below
        // can offer it once more.
        service.setReportingEnabled(false);
        EXPECT_FALSE(service.pending());
        service.setReportingEnabled(true);
        // Turning it on looks for nothing until the next launch.
        EXPECT_FALSE(service.pending());
    }
    const auto pending = reports.launch();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, u"Zaravel-1.ips"_s);
}

TEST(CrashReportServiceTest, RedactionTakesOutFolderNamesOnlyAtPathBoundaries)
{
    struct Case {
        QString home;
        QString input;
        QString expected;
    };
    // The home folder becomes "~" when it stands as a whole path: after a space, quote, bracket or
    // equals sign, and before a slash, a quote or the end of the text. A slash at the end of the
    // configured folder makes no difference. A home folder of "/" replaces nothing, as otherwise
    // every absolute path would change.
    const QList<Case> cases{
        {u"/home/alice"_s, u"at /home/alice/x"_s, u"at ~/x"_s},
        {u"/home/alice"_s, u"cwd=/home/alice"_s, u"cwd=~"_s},
        {u"/home/alice/"_s, u"\"/home/alice\" (/home/alice/y)"_s, u"\"~\" (~/y)"_s},
        {u"/home/alice"_s, u"PATH=/home/alice/bin:/usr/bin"_s, u"PATH=~/bin:/usr/bin"_s},
        // Not a boundary: another user whose name begins the same way keeps the path, not the name.
        {u"/home/alice"_s, u"at /home/alicexyz/x"_s, u"at /home/<redacted>/x"_s},
        // The root user's folder, as another user's or as the home folder.
        {u"/home/alice"_s, u"at /root/x and /root"_s, u"at /<redacted>/x and /<redacted>"_s},
        {u"/root"_s, u"at /root/x"_s, u"at ~/x"_s},
        {u"/home/alice"_s, u"/rootfs/x ./root/x ~/root"_s, u"/rootfs/x ./root/x ~/root"_s},
        // The home folder inside a longer path is not the home folder; its name still goes.
        {u"/home/alice"_s, u"/mnt/home/alice/x"_s, u"/mnt/home/<redacted>/x"_s},
        // The original platform's user folders, the shared one included.
        {u"/home/alice"_s, u"/Users/bob/Library and /Users/Shared/x"_s,
         u"/Users/<redacted>/Library and /Users/<redacted>/x"_s},
        // Regular-expression characters in the home folder are taken literally.
        {u"/srv/a+b"_s, u"/srv/a+b/x /srv/aab/x"_s, u"~/x /srv/aab/x"_s},
        {u"/"_s, u"/usr/lib/x"_s, u"/usr/lib/x"_s},
    };
    // The text comes first and the home folder second, the reverse of the fields in Case.
    for (const Case& c : cases)
        EXPECT_EQ(CrashReportService::redact(c.input, c.home), c.expected) << c.input.toStdString();
}

TEST(CrashReportServiceTest, ALongReportIsCutAfter40000CharactersWithoutSplittingOne)
{
    // Exactly 40000 characters is still within the limit and comes back unchanged. One more is cut
    // off, and the marker is added on top of the 40000.
    const QString limit(40000, u'a');
    EXPECT_EQ(CrashReportService::redact(limit, u"/home/alice"_s), limit);
    EXPECT_EQ(CrashReportService::redact(limit + u"b"_s, u"/home/alice"_s), limit + u"\n\u2026 (truncated)"_s);
    // An emoji is one character of two code units: the cut keeps it whole.
    const QString emoji = u"\U0001F600"_s;
    // This is 40001 characters in 40003 code units. The cut keeps the first emoji as character
    // 40000 and drops the second.
    const QString emojis = QString(39999, u'a') + emoji + emoji;
    EXPECT_EQ(CrashReportService::redact(emojis, u"/home/alice"_s),
              QString(39999, u'a') + emoji + u"\n\u2026 (truncated)"_s);
    // Here there are 40000 characters in 40001 code units, so nothing is cut. A limit counted in
    // code units would fail this.
    EXPECT_EQ(CrashReportService::redact(QString(39999, u'a') + emoji, u"/home/alice"_s), QString(39999, u'a') + emoji);
}

TEST(CrashReportServiceTest, SendingWithNothingPendingWritesNothing)
{
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    SettingsStore settings(defaults);
    CrashReportService service(settings, nullptr);
    QSignalSpy changes(&service, &CrashReportService::pendingChanged);
    // With no report there is no id to record, so the call must neither signal a change nor write
    // a handled id.
    service.sendPending();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(defaults->string(u"lastHandledCrashReportID"_s));
}
