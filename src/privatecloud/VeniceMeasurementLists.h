#pragma once

#include "privatecloud/AcceptedServersDownload.h"
#include "privatecloud/VeniceMeasurementAllowlist.h"
#include "privatecloud/VeniceMeasurementAnchorStore.h"
#include "privatecloud/VeniceMeasurementListAnchor.h"
#include "privatecloud/VeniceMeasurementListStore.h"
#include "privatecloud/VeniceSignedMeasurementList.h"

#include "support/Task.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class EgressSession;

// The manager of the signed list of accepted private-cloud servers. It restores the last accepted
// list once from the sealed state file and the rollback anchor in the keychain, fetches the list
// and its signature again when they are due (every six hours) or when asked after a server was
// refused as not listed, and accepts a fetched list only when its signature verifies, it parses
// strictly and it does not go back behind the anchor. Whatever fails, the last good list stays.
//
// Confined to the main thread; the downloads run on a worker. One refresh runs at a time.
class VeniceMeasurementLists {
public:
    // A refresh under way or done: its value is true when a new list was accepted. Copies share one
    // outcome. The manager settles it on the main thread (false when the manager goes away first).
    class RefreshTask {
    public:
        bool isFinished() const;
        // The value once finished.
        std::optional<bool> result() const;
        // Calls `done` on the main thread with the value: at once when finished, else when it is.
        void onFinished(std::function<void(bool)> done) const;
        // Waits, on a worker thread (never the main thread, which settles it), at most `limit` for
        // the value; nothing when the limit passed or `stop` fired first.
        std::optional<bool> waitFor(std::chrono::milliseconds limit, std::stop_token stop = {}) const;

        friend bool operator==(const RefreshTask& a, const RefreshTask& b) { return a.m_shared == b.m_shared; }

    private:
        friend class VeniceMeasurementLists;
        struct Shared;
        RefreshTask();
        void settle(bool value) const;
        std::shared_ptr<Shared> m_shared;
    };

    static constexpr std::chrono::seconds refreshPeriod{21600};
    // An asked refresh waits at least this long after the last attempt.
    static constexpr std::chrono::seconds askedRefreshSpacing{300};
    // After a signature that failed twice the attempt is recorded this far back, so the list is
    // due again `askedRefreshSpacing` later.
    static constexpr std::chrono::seconds signatureFailureBackdating{21300};

    // `publicKeys`: extra list-signing keys accepted beside the built-in one (none in the
    // application). `session` none: the application's server-list session. `fetch` replaces the
    // network request for both files.
    VeniceMeasurementLists(QString baseURLString, VeniceMeasurementListStore store,
                           VeniceMeasurementAnchorStore anchors, VeniceMeasurementAllowlist bundled,
                           std::optional<QList<QByteArray>> publicKeys = std::nullopt,
                           std::shared_ptr<EgressSession> session = nullptr,
                           AcceptedServersDownload::Fetch fetch = nullptr);
    ~VeniceMeasurementLists();
    VeniceMeasurementLists(const VeniceMeasurementLists&) = delete;
    VeniceMeasurementLists& operator=(const VeniceMeasurementLists&) = delete;

    // Restores the state and the anchor once. True when usable (now or before); false while the
    // local data is locked or the keychain cannot be read, and then the next call tries again.
    bool restore();
    // Starts a refresh when one is due, or gives the one under way; nothing when not restored or
    // not due.
    std::optional<RefreshTask> refreshIfDue(const QDateTime& now);
    // A refresh asked for after a server was refused as not listed: the one under way, or a new
    // one unless the last attempt is less than `askedRefreshSpacing` old (then a task already
    // finished with false, as when not restored).
    RefreshTask refresh(const QDateTime& now);

    const QString& baseURLString() const { return m_download.baseURLString(); }
    const VeniceMeasurementAllowlist& bundled() const { return m_bundled; }
    const std::optional<VeniceSignedMeasurementList>& current() const { return m_current; }
    const VeniceMeasurementListAnchor& anchor() const { return m_anchor; }
    const std::optional<VeniceMeasurementListStore::State>& state() const { return m_state; }
    bool isRefreshing() const { return m_inFlight.has_value(); }
    void setFetch(AcceptedServersDownload::Fetch fetch) { m_download.setFetch(std::move(fetch)); }

    // The unsigned server list older builds kept.
    static QString legacyUnsignedListName();

    // Removes the unsigned list from `folder` without reading it; true when a file was removed.
    // An absent file or a failed removal gives false and logs nothing.
    static bool removeLegacyUnsignedList(const QString& folder);

private:
    // What the worker brings back: both files and the key that verified them, if one did.
    struct Fetched {
        AcceptedServersDownload::Files files;
        std::optional<QByteArray> key;
    };

    RefreshTask startRefresh(const QDateTime& now);
    void finishRefresh(const QDateTime& now, TaskOutcome<Fetched> outcome);
    // Checks and applies a fetched pair; true when a new list was accepted.
    bool applyFetched(const QDateTime& now, const Fetched& fetched);
    bool advanceAnchor(const VeniceSignedMeasurementList& list, const QByteArray& bytes, const QByteArray& key);
    void saveState() const;

    AcceptedServersDownload m_download;
    VeniceMeasurementListStore m_store;
    VeniceMeasurementAnchorStore m_anchors;
    VeniceMeasurementAllowlist m_bundled;
    std::optional<QList<QByteArray>> m_publicKeys;

    std::optional<VeniceMeasurementListStore::State> m_state;
    VeniceMeasurementListAnchor m_anchor;
    std::optional<VeniceSignedMeasurementList> m_current;
    std::optional<RefreshTask> m_inFlight;
    Task m_worker;
    bool m_toldNotConfigured = false;
    // Receives the worker's outcome; destroyed with the manager, so a late outcome is dropped.
    QObject m_receiver;
};
