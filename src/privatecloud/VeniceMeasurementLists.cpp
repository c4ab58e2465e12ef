/*
 * Keeps three records of the accepted list in step: the anchor in the keychain, the state file and
 * the copy in memory. A refresh restores first, then downloads and verifies on a worker; the
 * outcome comes back to the main thread, where the list is parsed, compared with the anchor and
 * applied. The anchor moves forward before a list comes into force, so a list the keychain could
 * not remember is not used. Then the state is saved, and last the shared task is settled, which
 * wakes waiting threads and runs the continuations.
 */
#include "privatecloud/VeniceMeasurementLists.h"

#include "store/KeychainServicing.h"
#include "support/Encoding.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

using namespace Qt::StringLiterals;

using Refusal = VeniceSignedMeasurementList::Refusal;

// ---- RefreshTask

struct VeniceMeasurementLists::RefreshTask::Shared {
    // Guards `value`, which the main thread writes and workers may read; the continuations need no
    // lock because one thread touches them.
    mutable std::mutex mutex;
    std::condition_variable_any settled;
    std::optional<bool> value;
    std::vector<std::function<void(bool)>> continuations;  // main thread only
};

VeniceMeasurementLists::RefreshTask::RefreshTask() : m_shared(std::make_shared<Shared>()) {}

bool VeniceMeasurementLists::RefreshTask::isFinished() const { return result().has_value(); }

std::optional<bool> VeniceMeasurementLists::RefreshTask::result() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->value;
}

void VeniceMeasurementLists::RefreshTask::onFinished(std::function<void(bool)> done) const
{
    // No settling can slip in between this check and the push below, because both run on the main
    // thread.
    if (const std::optional<bool> value = result()) {
        done(*value);
        return;
    }
    m_shared->continuations.push_back(std::move(done));
}

std::optional<bool> VeniceMeasurementLists::RefreshTask::waitFor(std::chrono::milliseconds limit,
                                                                 std::stop_token stop) const
{
    std::unique_lock lock(m_shared->mutex);
    // The condition is tested under the lock before sleeping, so a value set earlier returns at
    // once and a spurious wake-up goes back to waiting.
    m_shared->settled.wait_for(lock, stop, limit, [this] { return m_shared->value.has_value(); });
    return m_shared->value;
}

void VeniceMeasurementLists::RefreshTask::settle(bool value) const
{
    {
        const std::lock_guard lock(m_shared->mutex);
        // The first outcome stands: settling again changes nothing and calls nobody.
        if (m_shared->value)
            return;
        m_shared->value = value;
    }
    m_shared->settled.notify_all();
    // The callbacks run without the lock, so one may call result() or onFinished() on this same
    // task without blocking itself. Taking them out of the shared state first makes each run once.
    const auto continuations = std::exchange(m_shared->continuations, {});
    for (const auto& done : continuations)
        done(value);
}

// ---- The manager

namespace {

QString keyText(const QByteArray& key) { return Base64::encodeToString(key); }

std::int64_t secondsBetween(const QDateTime& from, const QDateTime& to) { return from.secsTo(to); }

}  // namespace

VeniceMeasurementLists::VeniceMeasurementLists(QString baseURLString, VeniceMeasurementListStore store,
                                               VeniceMeasurementAnchorStore anchors,
                                               VeniceMeasurementAllowlist bundled,
                                               std::optional<QList<QByteArray>> publicKeys,
                                               std::shared_ptr<EgressSession> session,
                                               AcceptedServersDownload::Fetch fetch)
    : m_download(std::move(baseURLString), std::move(session), std::move(fetch)),
      m_store(std::move(store)),
      m_anchors(std::move(anchors)),
      m_bundled(std::move(bundled)),
      m_publicKeys(std::move(publicKeys))
{
}

VeniceMeasurementLists::~VeniceMeasurementLists()
{
    // Cancelled before the task is settled, so the download is already told to stop when the
    // continuations run.
    m_worker.cancel();
    // Whoever waits for the refresh under way learns that no list came of it.
    if (m_inFlight)
        m_inFlight->settle(false);
}

bool VeniceMeasurementLists::restore()
{
    // A filled m_state also marks a finished restore. It is set at the very end, so both early
    // failures leave it empty and the next call starts over.
    if (m_state)
        return true;
    const VeniceMeasurementListStore::Loaded loaded = m_store.load();
    if (loaded.locked)
        return false;
    const std::optional<VeniceMeasurementListAnchor> anchor = m_anchors.read();
    if (!anchor) {
        Log::aiProvider().error(
            u"Accepted servers list: the keyring would not give up what this computer remembers, so no server is accepted");
        return false;
    }
    m_anchor = *anchor;

    VeniceMeasurementListStore::State state = loaded.state;
    bool keepSaved = false;
    if (state.list && state.signature) {
        const std::optional<QByteArray> key =
            VeniceSignedMeasurementList::verifiedKey(*state.list, *state.signature, m_publicKeys);
        if (key) {
            try {
                // Parsed with floor 0, since the comparison with the anchor follows below, and
                // with no current time, so that an expired list can still be restored.
                VeniceSignedMeasurementList parsed =
                    VeniceSignedMeasurementList::parse(*state.list, *state.signature, m_publicKeys, 0, std::nullopt);
                const auto mark = m_anchor.marks.constFind(keyText(*key));
                bool accepted = true;
                // With version 7 remembered for this key, a saved version 6 is dropped, 7 stays if
                // its digest matches, and 8 stays and moves the anchor up to 8. A key without a
                // mark has nothing to go back behind.
                if (mark != m_anchor.marks.cend()) {
                    if (mark->version > parsed.listVersion)
                        accepted = false;
                    else if (mark->version == parsed.listVersion)
                        accepted = VeniceMeasurementListAnchor::sha256Hex(*state.list) == mark->sha256;
                }
                if (accepted) {
                    keepSaved = true;
                    m_current = std::move(parsed);
                    if (!advanceAnchor(*m_current, *state.list, *key))
                        m_current.reset();  // the saved bytes stay; a later refresh tries again
                }
            } catch (const Refusal&) {
                // A saved list that no longer parses is dropped quietly.
            }
        }
    }
    // The fetch time outlives a dropped list, so losing the list does not by itself make a refresh
    // due.
    if (!keepSaved) {
        state.list.reset();
        state.signature.reset();
    }
    m_state = std::move(state);
    return true;
}

std::optional<VeniceMeasurementLists::RefreshTask> VeniceMeasurementLists::refreshIfDue(const QDateTime& now)
{
    if (!restore())
        return std::nullopt;
    if (m_inFlight)
        return m_inFlight;
    const std::optional<QDateTime>& last = m_state->lastFetchAt;
    // A last attempt later than `now` means the clock was set back; it counts as due, as otherwise
    // no refresh would come until that time had passed and six hours more. At exactly 21600
    // seconds the list is due.
    const bool due = !last || *last > now || secondsBetween(*last, now) >= refreshPeriod.count();
    if (!due)
        return std::nullopt;
    return startRefresh(now);
}

VeniceMeasurementLists::RefreshTask VeniceMeasurementLists::refresh(const QDateTime& now)
{
    if (!restore()) {
        RefreshTask refused;
        refused.settle(false);
        return refused;
    }
    if (m_inFlight)
        return *m_inFlight;
    const std::optional<QDateTime>& last = m_state->lastFetchAt;
    // A last attempt later than `now` does not hold the request back. After 299999 ms the answer
    // is false at once; after 300000 ms a refresh starts.
    if (last && *last <= now && last->msecsTo(now) < std::chrono::milliseconds(askedRefreshSpacing).count()) {
        RefreshTask tooSoon;
        tooSoon.settle(false);
        return tooSoon;
    }
    return startRefresh(now);
}

VeniceMeasurementLists::RefreshTask VeniceMeasurementLists::startRefresh(const QDateTime& now)
{
    // The attempt is recorded before its outcome is known, so a failed download also waits a full
    // period before refreshIfDue() tries again.
    RefreshTask task;
    if (m_state)
        m_state->lastFetchAt = now;

    if (m_download.baseURLString().trimmed().isEmpty()) {
        // A build without the relay's address has nowhere to fetch from; it says so once.
        if (!m_toldNotConfigured) {
            Log::aiProvider().error(u"Accepted servers list: this build has no relay address, so no list is fetched");
            m_toldNotConfigured = true;
        }
        saveState();
        task.settle(false);
        return task;
    }

    // Set before the worker starts, so later calls join this refresh. The worker gets copies of
    // the download and the keys, because setFetch() may change the manager's own while it runs.
    m_inFlight = task;
    const AcceptedServersDownload download = m_download;
    const std::optional<QList<QByteArray>> keys = m_publicKeys;
    m_worker = Task::start(
        &m_receiver,
        [download, keys](std::stop_token stop) {
            Fetched fetched;
            fetched.files = download.fetchList(stop);
            fetched.key = VeniceSignedMeasurementList::verifiedKey(fetched.files.list, fetched.files.signature, keys);
            if (!fetched.key) {
                // A signature that does not verify may be a list and a signature of different
                // publications met in passing: both are fetched once more.
                fetched.files = download.fetchList(stop);
                fetched.key =
                    VeniceSignedMeasurementList::verifiedKey(fetched.files.list, fetched.files.signature, keys);
            }
            return fetched;
        },
        [this, now](TaskOutcome<Fetched> outcome) { finishRefresh(now, std::move(outcome)); });
    return task;
}

void VeniceMeasurementLists::finishRefresh(const QDateTime& now, TaskOutcome<Fetched> outcome)
{
    bool accepted = false;
    try {
        // value() is called inside the try, so an exception it raises ends like a refused list:
        // logged, with the last good list still in force.
        accepted = applyFetched(now, outcome.value());
    } catch (const Refusal& refusal) {
        Log::aiProvider().error(u"Accepted servers list: ignored whole, the last good list stays (%1)",
                                Log::pub(refusal.description()));
    } catch (...) {
        Log::aiProvider().error(u"Accepted servers list: could not be fetched; the last good list stays");
    }
    saveState();
    // Cleared before settling, so a continuation that asks for another refresh does not get this
    // finished task back.
    const std::optional<RefreshTask> task = std::exchange(m_inFlight, std::nullopt);
    if (task)
        task->settle(accepted);
}

bool VeniceMeasurementLists::applyFetched(const QDateTime& now, const Fetched& fetched)
{
    if (!fetched.key) {
        // Backdated by 21300 seconds, the attempt reaches the 21600 of refreshIfDue() after 300
        // more, so a mismatched pair is tried again in five minutes instead of six hours.
        if (m_state)
            m_state->lastFetchAt = now.addSecs(-signatureFailureBackdating.count());
        throw Refusal(Refusal::Kind::signatureInvalid);
    }
    const QByteArray& list = fetched.files.list;
    const QByteArray& key = *fetched.key;

    // The floor is per signing key: a list is compared only with what its own key published.
    const auto mark = m_anchor.marks.constFind(keyText(key));
    const std::int64_t floor = mark != m_anchor.marks.cend() ? mark->version : 0;
    // No current time: an expired list still parses, for its withdrawals.
    VeniceSignedMeasurementList parsed =
        VeniceSignedMeasurementList::parse(list, fetched.files.signature, m_publicKeys, floor, std::nullopt);

    // One version must keep the same bytes. If it does but the saved state lacks them, as after a
    // lost state file, the code goes on and puts the list back in force.
    if (mark != m_anchor.marks.cend() && mark->version == parsed.listVersion) {
        if (VeniceMeasurementListAnchor::sha256Hex(list) != mark->sha256)
            throw Refusal(Refusal::Kind::sameVersionDifferentList, {}, parsed.listVersion);
        if (m_state && m_state->list == list)
            return false;  // the list in force, fetched again
    }
    // Nothing but the fetch time has changed up to here, so a failure leaves the current list and
    // its saved bytes alone.
    if (!advanceAnchor(parsed, list, key))
        return false;

    // Expiry does not stop acceptance: it changes the log text here, and the list becomes current
    // with its notAfter.
    const bool expired = now >= parsed.notAfter;
    Log::aiProvider().info(u"Accepted servers list: version %1 accepted (%2 entries, %3 withdrawn%4)",
                           qint64(parsed.listVersion), qint64(parsed.entries.size()), qint64(parsed.revoked.size()),
                           Log::pub(expired ? u", already expired: only its withdrawals count"_s : QString()));
    m_current = std::move(parsed);
    // Changed in memory here; finishRefresh() writes it to the file afterwards.
    if (m_state) {
        m_state->list = list;
        m_state->signature = fetched.files.signature;
    }
    return true;
}

bool VeniceMeasurementLists::advanceAnchor(const VeniceSignedMeasurementList& list, const QByteArray& bytes,
                                           const QByteArray& key)
{
    // Works on a copy, so m_anchor keeps its value until the keychain has taken the new one. The
    // insert below replaces the key's mark without comparing versions: the caller must have ruled
    // out a lower one.
    VeniceMeasurementListAnchor next = m_anchor;
    next.marks.insert(keyText(key), {list.listVersion, VeniceMeasurementListAnchor::sha256Hex(bytes)});
    next.revoked.unite(list.revoked);  // withdrawals are never forgotten
    // A list already remembered, such as the saved one at a normal start, costs no keychain write.
    if (next == m_anchor)
        return true;
    // Without a keychain the anchor moves forward in memory alone. With one, a version that
    // encode() cannot write counts as a failed save.
    if (KeychainServicing* keychain = m_anchors.keychain()) {
        const std::optional<QString> text = next.encode();
        bool saved = false;
        if (text) {
            try {
                keychain->save(*text, m_anchors.account());
                saved = true;
            } catch (...) {
            }
        }
        if (!saved) {
            Log::aiProvider().error(u"Accepted servers list: the Keychain would not remember version %1, so it is not accepted",
                                    qint64(list.listVersion));
            return false;
        }
    }
    m_anchor = std::move(next);
    return true;
}

// Before a restore there is no state to write, so a file not yet read is not replaced by an empty
// one.
void VeniceMeasurementLists::saveState() const
{
    // Writes nothing while the local data is locked; a failed save is tried again at the next one.
    if (m_state)
        m_store.save(*m_state);
}

// ---- The legacy list

QString VeniceMeasurementLists::legacyUnsignedListName() { return u"venice-measurements.json"_s; }

bool VeniceMeasurementLists::removeLegacyUnsignedList(const QString& folder)
{
    // The name is fixed, so nothing else in the folder is touched.
    const QString path = QDir(folder).filePath(legacyUnsignedListName());
    if (!QFile::exists(path) || !QFile::remove(path))
        return false;
    Log::app().notice(u"Removed the unsigned server list an older build read; Zaravel's signed list replaced it");
    return true;
}
