/*
 * Drives the manager of accepted-servers lists from fetch to storage: a fake relay hands out a
 * list and its signature, the manager checks them against its keys and its anchor, and then saves
 * both anchor and list. Time is passed in as an argument, so intervals of hours need no waiting,
 * and tasks finish while the helpers run the event loop. Folder, keychains and relay belong to the
 * fixture, so making a second manager in a test stands for a restart.
 */
#include "ListTestSupport.h"

#include "app/KeychainError.h"
#include "privatecloud/VeniceMeasurementLists.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;
using ListTest::LogCapture;
using ListTest::Relay;
using ListTest::SigningKey;
using ListTest::listFile;
using RefreshTask = VeniceMeasurementLists::RefreshTask;
using State = VeniceMeasurementListStore::State;

namespace {

// The tests append the reason and the closing bracket.
const QString ignoredPrefix = u"Accepted servers list: ignored whole, the last good list stays ("_s;
const QString notFetched = u"Accepted servers list: could not be fetched; the last good list stays"_s;

class MeasurementListsTest : public ::testing::Test {
protected:
    ~MeasurementListsTest() override
    {
        // A failed assertion can end a test with the data still locked, and the setting is static,
        // so later tests would inherit it.
        LocalDataVault::setDataLocked(false);
        // A test may end with the relay still held. Its worker would then wait for the release and
        // the loop below could not see the count of running tasks reach zero.
        m_relay.release();
        // No refresh worker may outlive the relay it asks.
        TestSupport::processEventsUntil([] { return Task::runningCount() == 0; });
    }

    // The manager knows two signing keys, so the tests can tell a second valid signer from a
    // stranger. Calling this again reads the same folder and keychains, but starts with nothing in
    // memory.
    std::unique_ptr<VeniceMeasurementLists> makeManager(bool withKeychain = true)
    {
        return std::make_unique<VeniceMeasurementLists>(
            u"https://relay.example/v1"_s, VeniceMeasurementListStore(m_folder.path(), VeniceMeasurementListStore::defaultName(), &m_dataKeys),
            VeniceMeasurementAnchorStore(withKeychain ? &m_keychain : nullptr), VeniceMeasurementAllowlist{},
            QList<QByteArray>{m_keyA.publicKey(), m_keyB.publicKey()}, nullptr, m_relay.fetch());
    }
    // Publishes version `version` signed with `key` and returns the list's bytes.
    QByteArray publish(qint64 version, const SigningKey& key, const QStringList& revoked = {},
                       const QString& notAfter = u"2026-07-01T00:00:00Z"_s)
    {
        // The signature covers these exact bytes, so the relay has to hand out this array and not
        // a list built again from other arguments.
        const QByteArray list = listFile(version, revoked, notAfter);
        m_relay.publish(list, key.signatureFile(list));
        return list;
    }
    // Runs the event loop until the task ends; one that does not end fails the test and reads as
    // false. True means that a new list was taken. A fetch that works but brings the list already
    // in force gives false too.
    static bool run(const RefreshTask& task)
    {
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return task.isFinished(); }));
        return task.result().value_or(false);
    }
    // For tests in which a refresh has to be due. Those that expect none call `refreshIfDue`
    // themselves, since an empty answer is a failure here.
    static bool runDue(VeniceMeasurementLists& manager, const QDateTime& now)
    {
        const std::optional<RefreshTask> task = manager.refreshIfDue(now);
        EXPECT_TRUE(task) << "no refresh was due";
        return task && run(*task);
    }
    // Marks are keyed by the base64 of the raw public key.
    QString markKey(const SigningKey& key) const { return QString::fromLatin1(key.publicKey().toBase64()); }
    // Reads the keychain through a new store, so it shows what was saved and not what a manager
    // holds in memory. An anchor that cannot be read comes back empty.
    VeniceMeasurementListAnchor storedAnchor()
    {
        return VeniceMeasurementAnchorStore(&m_keychain).read().value_or(VeniceMeasurementListAnchor{});
    }
    VeniceMeasurementListStore store() { return VeniceMeasurementListStore(m_folder.path(), VeniceMeasurementListStore::defaultName(), &m_dataKeys); }

    // Within the validity that `listFile` gives by default, January 1 to July 1, 2026, so a list
    // is expired only where a test passes an earlier end.
    const QDateTime m_now = ListTest::utc(2026, 3, 1);
    TestSupport::TemporaryFolder m_folder;
    // Holds the key that seals the state file, while `m_keychain` holds the anchor. With two
    // keychains a test can fail or empty the anchor's without losing the saved list.
    InMemoryKeychainService m_dataKeys;
    InMemoryKeychainService m_keychain;
    SigningKey m_keyA, m_keyB;
    Relay m_relay;
};

TEST_F(MeasurementListsTest, TheFirstRefreshIsDueAtOnceAndASecondCallJoinsIt)
{
    const QByteArray list = publish(3, m_keyA, {u"old-server"_s});
    const auto manager = makeManager();
    const LogCapture log;

    // Keeps the first refresh running while the next two calls arrive. Both must return the same
    // task; otherwise `refresh` would start a second fetch or turn the call down as too soon.
    m_relay.hold();
    const std::optional<RefreshTask> first = manager->refreshIfDue(m_now);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->refreshIfDue(m_now), first);
    EXPECT_EQ(manager->refresh(m_now), *first);
    m_relay.release();

    EXPECT_TRUE(run(*first));
    EXPECT_FALSE(manager->isRefreshing());
    ASSERT_TRUE(manager->current());
    EXPECT_EQ(manager->current()->listVersion, 3);
    // One fetch for three calls shows that the later two joined the first.
    EXPECT_EQ(m_relay.listFetches(), 1);
    EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: version 3 accepted (0 entries, 1 withdrawn)"_s});

    VeniceMeasurementListAnchor expected;
    expected.marks.insert(markKey(m_keyA), {3, VeniceMeasurementListAnchor::sha256Hex(list)});
    expected.revoked.insert(u"old-server"_s);
    EXPECT_EQ(manager->anchor(), expected);
    EXPECT_EQ(storedAnchor(), expected);
    // The saved time is the `now` passed in, not the clock of the computer.
    EXPECT_EQ(store().load().state, (State{list, m_keyA.signatureFile(list), m_now}));
}

TEST_F(MeasurementListsTest, AListIsDueSixHoursAfterTheLastAttemptOrWhenTheClockWentBack)
{
    struct Case {
        qint64 lastFetchSecondsBeforeNow;
        bool due;
    };
    // Six hours are 21600 seconds, and the limit itself counts as due while 21599 does not. The
    // value -60 puts the last attempt one minute in the future, as after a clock was set back;
    // treating that as due keeps a wrong date from blocking refreshes until it is reached.
    for (const Case& c : {Case{21600, true}, Case{21599, false}, Case{-60, true}, Case{0, false}}) {
        // A state with nothing but a time, so the manager has to take the last attempt from the
        // file.
        ASSERT_TRUE(store().save(State{{}, {}, m_now.addSecs(-c.lastFetchSecondsBeforeNow)}));
        const auto manager = makeManager();
        const std::optional<RefreshTask> task = manager->refreshIfDue(m_now);
        EXPECT_EQ(task.has_value(), c.due) << c.lastFetchSecondsBeforeNow;
        // The result does not matter, as no list is published. The task is finished here so that
        // it is not still running when the next case writes the same file.
        if (task)
            run(*task);
    }
}

TEST_F(MeasurementListsTest, AnAskedRefreshKeepsFiveMinutesFromTheLastAttempt)
{
    publish(1, m_keyA);
    const auto manager = makeManager();
    ASSERT_TRUE(runDue(*manager, m_now));

    // `refresh` skips the six-hour wait but not the five-minute one. At 299 seconds it returns a
    // task that is already finished with false and asks the relay for nothing; at 300 it fetches.
    const RefreshTask tooSoon = manager->refresh(m_now.addSecs(299));
    EXPECT_TRUE(tooSoon.isFinished());
    EXPECT_EQ(tooSoon.result(), false);
    EXPECT_EQ(m_relay.listFetches(), 1);

    publish(2, m_keyA);
    EXPECT_TRUE(run(manager->refresh(m_now.addSecs(300))));
    EXPECT_EQ(m_relay.listFetches(), 2);
    EXPECT_EQ(manager->current()->listVersion, 2);
}

TEST_F(MeasurementListsTest, ASignatureThatFailsOnceIsFetchedAgainAndOneThatFailsTwiceIsRefused)
{
    const QByteArray list = publish(4, m_keyA);
    // A genuine signature from a known key, but of other bytes, as if the relay had changed its
    // list between the two fetches. It is handed out once. The manager then fetches both files
    // again, which gives the counts of two below.
    m_relay.queueSignature(m_keyB.signatureFile("another list"));
    const auto manager = makeManager();
    const LogCapture log;
    EXPECT_TRUE(runDue(*manager, m_now));
    EXPECT_EQ(m_relay.listFetches(), 2);
    EXPECT_EQ(m_relay.signatureFetches(), 2);
    EXPECT_EQ(log.lines().size(), 1);  // only the acceptance

    const SigningKey stranger;
    const QDateTime later = m_now.addSecs(21600);
    // The relay repeats this signature on the second try, so the list is refused after two more
    // fetches and the count goes from 2 to 4.
    m_relay.publish(listFile(5), stranger.signatureFile(listFile(5)));
    EXPECT_FALSE(runDue(*manager, later));
    EXPECT_EQ(m_relay.listFetches(), 4);
    EXPECT_EQ(log.lines().last(), ignoredPrefix + u"signatureInvalid)"_s);
    EXPECT_EQ(manager->current()->listVersion, 4);
    // Due again five minutes later, not in six hours.
    EXPECT_FALSE(manager->refreshIfDue(later.addSecs(299)));
    // A refused signature shortens the wait from 21600 to 300 seconds, so a relay that is put
    // right is noticed soon.
    const std::optional<RefreshTask> again = manager->refreshIfDue(later.addSecs(300));
    ASSERT_TRUE(again);
    run(*again);
    // The refusals left the saved list of version 4 in place.
    EXPECT_EQ(store().load().state.list, list);
}

TEST_F(MeasurementListsTest, TheSameVersionIsAcceptedOnlyWithTheSameBytes)
{
    const QByteArray list = publish(2, m_keyA);
    const auto manager = makeManager();
    ASSERT_TRUE(runDue(*manager, m_now));
    const LogCapture log;

    // The list in force, fetched again: nothing changes but the attempt time.
    const QDateTime second = m_now.addSecs(21600);
    // The fetch works but brings nothing new, so the result is false and no line is logged. The
    // attempt time still moves on, or the refresh would stay due.
    EXPECT_FALSE(runDue(*manager, second));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(store().load().state, (State{list, m_keyA.signatureFile(list), second}));

    // Version 2 again with other bytes.
    publish(2, m_keyA, {u"sneaked-in"_s});
    // The version equals the mark, so the hash decides: it differs from the stored one and the
    // list is refused.
    EXPECT_FALSE(runDue(*manager, second.addSecs(21600)));
    EXPECT_EQ(log.lines(), QStringList{ignoredPrefix + u"sameVersionDifferentList(2))"_s});
    // The id withdrawn by the refused list must not slip in, either here or in the stored mark
    // checked next.
    EXPECT_EQ(manager->current()->revoked, QSet<QString>{});
    EXPECT_EQ(storedAnchor().marks.value(markKey(m_keyA)).sha256, VeniceMeasurementListAnchor::sha256Hex(list));
}

TEST_F(MeasurementListsTest, AnOlderVersionIsRefusedAfterANewerOneAcrossRestarts)
{
    const QByteArray older = publish(3, m_keyA);
    const QByteArray olderSignature = m_keyA.signatureFile(older);
    {
        const auto first = makeManager();
        ASSERT_TRUE(runDue(*first, m_now));
        publish(5, m_keyA);
        // Ten minutes after the first attempt a refresh is not yet due by itself, so it is asked
        // for.
        ASSERT_TRUE(run(first->refresh(m_now.addSecs(600))));
    }
    // Someone puts the older state file back; the anchor in the keychain still says 5.
    ASSERT_TRUE(store().save(State{older, olderSignature, m_now}));
    m_relay.publish(older, olderSignature);

    const auto second = makeManager();
    const LogCapture log;
    // True says that the saved state and the anchor could be read, not that a list came back.
    // Version 3 is below the mark of 5, so there is no current list.
    ASSERT_TRUE(second->restore());
    EXPECT_FALSE(second->current());
    // The attempt time outlives the dropped list, so a restart does not make a refresh due at
    // once.
    EXPECT_EQ(second->state(), (State{{}, {}, m_now}));  // dropped without a word
    EXPECT_TRUE(log.lines().isEmpty());

    // The same old list, now offered by the relay, is refused with a line in the log, unlike the
    // silent drop at restore.
    EXPECT_FALSE(run(second->refresh(m_now.addSecs(21600))));
    EXPECT_EQ(log.lines(), QStringList{ignoredPrefix + u"rolledBack(offered: 3, floor: 5))"_s});
    EXPECT_FALSE(second->current());
    // Offering an older list does not lower the mark.
    EXPECT_EQ(second->anchor().marks.value(markKey(m_keyA)).version, 5);
}

TEST_F(MeasurementListsTest, TheFloorIsKeptPerSigningKey)
{
    publish(5, m_keyA, {u"a-gone"_s});
    const auto manager = makeManager();
    ASSERT_TRUE(runDue(*manager, m_now));

    publish(2, m_keyB, {u"b-gone"_s});
    // Version 2 is below the 5 of the first key but is the first seen from this one, so it is
    // accepted. A single floor for both keys would refuse it until its numbers caught up.
    EXPECT_TRUE(runDue(*manager, m_now.addSecs(21600)));
    EXPECT_EQ(manager->current()->listVersion, 2);
    const VeniceMeasurementListAnchor anchor = storedAnchor();
    EXPECT_EQ(anchor.marks.value(markKey(m_keyA)).version, 5);
    EXPECT_EQ(anchor.marks.value(markKey(m_keyB)).version, 2);
    EXPECT_EQ(anchor.revoked, (QSet<QString>{u"a-gone"_s, u"b-gone"_s}));  // withdrawals are never forgotten
}

TEST_F(MeasurementListsTest, AnExpiredListIsAcceptedForItsWithdrawals)
{
    // Ends on February 1, a month before `m_now`. Refusing the list for that would lose the
    // withdrawal it carries.
    publish(6, m_keyA, {u"withdrawn"_s}, u"2026-02-01T00:00:00Z"_s);
    const auto manager = makeManager();
    const LogCapture log;
    EXPECT_TRUE(runDue(*manager, m_now));
    EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: version 6 accepted (0 entries, 1 withdrawn, already "
                                       "expired: only its withdrawals count)"_s});
    EXPECT_EQ(manager->anchor().revoked, QSet<QString>{u"withdrawn"_s});
}

TEST_F(MeasurementListsTest, AListTheKeychainWillNotRememberIsNotAccepted)
{
    publish(1, m_keyA);
    const auto manager = makeManager();
    ASSERT_TRUE(runDue(*manager, m_now));
    const VeniceMeasurementListAnchor before = manager->anchor();

    publish(2, m_keyA);
    // The mark has to be stored before a list is taken. A list put in force without one could be
    // swapped for an older one after a restart, so when saving fails, version 1 stays and the
    // anchor in memory does not move either.
    m_keychain.setFailure(KeychainError::saveFailed(-25299));
    const LogCapture log;
    EXPECT_FALSE(runDue(*manager, m_now.addSecs(21600)));
    EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: the Keychain would not remember version 2, so it is not accepted"_s});
    EXPECT_EQ(manager->current()->listVersion, 1);
    EXPECT_EQ(manager->anchor(), before);

    // Six hours on the keychain works again and the list is taken.
    m_keychain.setFailure(std::nullopt);
    EXPECT_TRUE(runDue(*manager, m_now.addSecs(2 * 21600)));
    EXPECT_EQ(manager->current()->listVersion, 2);
}

TEST_F(MeasurementListsTest, ASavedListIsRestoredAgainstTheAnchor)
{
    const QByteArray list = listFile(4, {u"gone"_s});
    // The signature is good in every case of the table, so the mark alone decides.
    const QByteArray signature = m_keyA.signatureFile(list);
    struct Case {
        const char* name;
        std::optional<VeniceMeasurementListAnchor::Mark> mark;  // none: no anchor item at all
        bool restored;
    };
    const QString digest = VeniceMeasurementListAnchor::sha256Hex(list);
    // The hash counts only when the versions are equal: "aa" does no harm at mark 3, while at mark
    // 4 it refuses the list. Mark 5 refuses version 4 whatever its bytes are.
    const std::vector<Case> cases{
        {"no anchor item (first launch)", std::nullopt, true},
        {"a lower mark", VeniceMeasurementListAnchor::Mark{3, u"aa"_s}, true},
        {"the same version and bytes", VeniceMeasurementListAnchor::Mark{4, digest}, true},
        {"the same version, other bytes", VeniceMeasurementListAnchor::Mark{4, u"aa"_s}, false},
        {"a higher mark", VeniceMeasurementListAnchor::Mark{5, u"aa"_s}, false},
    };
    for (const Case& c : cases) {
        // A restore writes to the anchor as well. Without this, the mark of 4 left by one case
        // would decide the next.
        m_keychain.deleteAll();
        if (c.mark) {
            VeniceMeasurementListAnchor anchor;
            anchor.marks.insert(markKey(m_keyA), *c.mark);
            m_keychain.save(*anchor.encode(), VeniceMeasurementAnchorStore::defaultAccount());
        }
        ASSERT_TRUE(store().save(State{list, signature, m_now}));
        const auto manager = makeManager();
        ASSERT_TRUE(manager->restore()) << c.name;
        EXPECT_EQ(manager->current().has_value(), c.restored) << c.name;
        // A refused list is removed from the state while its attempt time stays.
        EXPECT_EQ(manager->state()->list.has_value(), c.restored) << c.name;
        EXPECT_EQ(manager->state()->lastFetchAt, m_now) << c.name;
        // Restoring also brings the anchor up to date: from no item, or from mark 3, it goes to
        // version 4 with the hash of the list and takes over the withdrawal.
        if (c.restored) {
            EXPECT_EQ(storedAnchor().marks.value(markKey(m_keyA)), (VeniceMeasurementListAnchor::Mark{4, digest}))
                << c.name;
            EXPECT_EQ(storedAnchor().revoked, QSet<QString>{u"gone"_s}) << c.name;
        }
    }

    // A saved pair whose signature no key verifies is dropped.
    m_keychain.deleteAll();
    // With the anchor gone, the list would be restored as on a first launch, so the unknown signer
    // is what rules it out.
    const SigningKey stranger;
    ASSERT_TRUE(store().save(State{list, stranger.signatureFile(list), m_now}));
    const auto manager = makeManager();
    ASSERT_TRUE(manager->restore());
    EXPECT_FALSE(manager->current());
    EXPECT_FALSE(manager->state()->signature);
}

TEST_F(MeasurementListsTest, NothingIsAcceptedWhileTheDataIsLockedOrTheKeychainWillNotAnswer)
{
    publish(1, m_keyA);
    const auto manager = makeManager();
    const LogCapture log;

    // While the data is locked no refresh starts. `refreshIfDue` gives no task and `refresh` one
    // that has already ended in false. Nothing is logged for this, as the single line expected
    // further down belongs to the keychain failure.
    LocalDataVault::setDataLocked(true);
    EXPECT_FALSE(manager->restore());
    EXPECT_FALSE(manager->refreshIfDue(m_now));
    EXPECT_EQ(manager->refresh(m_now).result(), false);
    LocalDataVault::setDataLocked(false);

    m_keychain.setFailure(KeychainError::readFailed(-25308));
    EXPECT_FALSE(manager->refreshIfDue(m_now));
    EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: the keyring would not give up what this computer "
                                       "remembers, so no server is accepted"_s});
    // A list that could not be compared with the anchor is not even asked for.
    EXPECT_EQ(m_relay.listFetches(), 0);

    // An unreadable anchor value is as bad as an unreadable keychain.
    m_keychain.setFailure(std::nullopt);
    // Without "revoked" the text does not decode, so the store gives no value instead of an empty
    // anchor.
    m_keychain.save(u"{\"marks\":{}}"_s, VeniceMeasurementAnchorStore::defaultAccount());
    EXPECT_FALSE(manager->restore());
    m_keychain.deleteAll();
    // Still due at the same `m_now`, because the calls turned away above were not recorded as
    // attempts.
    EXPECT_TRUE(runDue(*manager, m_now));
}

TEST_F(MeasurementListsTest, AFailedFetchKeepsTheLastGoodListAndRecordsTheAttempt)
{
    publish(1, m_keyA);
    const auto manager = makeManager();
    ASSERT_TRUE(runDue(*manager, m_now));

    m_relay.setFailing(true);
    const LogCapture log;
    const QDateTime later = m_now.addSecs(21600);
    EXPECT_FALSE(runDue(*manager, later));
    EXPECT_EQ(log.lines(), QStringList{notFetched});
    EXPECT_EQ(manager->current()->listVersion, 1);
    // A failed fetch counts as an attempt and brings back the full six-hour wait, unlike a refused
    // signature, which is tried again after five minutes.
    EXPECT_EQ(store().load().state.lastFetchAt, later);
    EXPECT_FALSE(manager->refreshIfDue(later.addSecs(21599)));
}

TEST_F(MeasurementListsTest, WithoutARelayAddressNothingIsFetchedAndThatIsSaidOnce)
{
    // An empty address, no folder and no keychain. The relay is still passed in, so its count can
    // show that it was not asked.
    VeniceMeasurementLists manager({}, VeniceMeasurementListStore(std::nullopt), VeniceMeasurementAnchorStore(nullptr),
                                   VeniceMeasurementAllowlist{}, std::nullopt, nullptr, m_relay.fetch());
    const LogCapture log;
    EXPECT_FALSE(run(*manager.refreshIfDue(m_now)));
    // Six hours later a refresh is due again and ends in false again, but the line about the
    // address is not repeated.
    EXPECT_FALSE(run(*manager.refreshIfDue(m_now.addSecs(21600))));
    EXPECT_EQ(log.lines(), QStringList{u"Accepted servers list: this build has no relay address, so no list is fetched"_s});
    EXPECT_EQ(m_relay.listFetches(), 0);
}

TEST_F(MeasurementListsTest, WithoutAKeychainTheAnchorLivesInMemory)
{
    publish(2, m_keyA);
    const auto manager = makeManager(/*withKeychain=*/false);
    ASSERT_TRUE(runDue(*manager, m_now));
    // The mark is kept by the manager itself, so older lists can be recognised during its life
    // even though nothing was saved.
    EXPECT_EQ(manager->anchor().marks.value(markKey(m_keyA)).version, 2);
    EXPECT_EQ(m_keychain.read(VeniceMeasurementAnchorStore::defaultAccount()), std::nullopt);
}

TEST_F(MeasurementListsTest, ARefreshWhoseManagerIsGoneYieldsFalse)
{
    publish(1, m_keyA);
    auto manager = makeManager();
    // Held so that the worker cannot deliver a list before the manager is destroyed.
    m_relay.hold();
    const std::optional<RefreshTask> task = manager->refreshIfDue(m_now);
    ASSERT_TRUE(task);
    manager.reset();
    // The result is there right after the reset, without running the event loop, so nobody waiting
    // for the task is left hanging. The worker is still held at this point; the fixture's
    // destructor releases it and waits for it.
    EXPECT_EQ(task->result(), false);
}

}  // namespace
