/*
 * Keeps a bounded in-memory list of network requests and writes it out as CSV. Each change happens
 * under the mutex together with a step of the revision, and revisionChanged follows once the lock
 * is released. Readers get copies, so they never hold references into the deque while other
 * threads change it.
 */
#include "network/NetworkLedger.h"

#include "network/EgressGate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One CSV field: the formula guard, then the text in double quotes with its quotes doubled.
QString csvField(const QString& text)
{
    // The guard goes in before the quotes are added, so the apostrophe ends up inside the quoted
    // field: =A"1 becomes '=A"1, then '=A""1, and is written as "'=A""1".
    QString field = text;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@')
            field.prepend(u'\'');
    }
    field.replace(u'"', u"\"\""_s);
    return u'"' + field + u'"';
}

void appendLine(QString& out, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += u',';
        out += csvField(fields[i]);
    }
    out += u'\n';
}

}  // namespace

NetworkLedger::NetworkLedger(QObject* parent) : QObject(parent) {}

NetworkLedger& NetworkLedger::shared()
{
    // Never destroyed: transfer threads may still record while the process ends.
    static NetworkLedger* ledger = [] {
        auto* created = new NetworkLedger();
        // A ledger created before the application object exists stays with the thread that created
        // it.
        if (const QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *ledger;
}

void NetworkLedger::add(Entry entry)
{
    quint64 revision = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        trim();
        revision = ++m_revision;
    }
    // Emitted after the lock is released: a directly connected receiver that calls snapshot()
    // would otherwise block on the mutex its own thread holds. Two threads may therefore emit
    // their revisions out of order.
    Q_EMIT revisionChanged(revision);
}

void NetworkLedger::clear()
{
    quint64 revision = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_inFlightPrefix = 0;
        // The revision goes on counting instead of restarting, so a reader that remembers an older
        // number notices the change.
        revision = ++m_revision;
    }
    Q_EMIT revisionChanged(revision);
}

quint64 NetworkLedger::revision() const
{
    const std::lock_guard lock(m_mutex);
    return m_revision;
}

NetworkLedger::Snapshot NetworkLedger::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return Snapshot{m_revision, QList<Entry>(m_entries.begin(), m_entries.end())};
}

std::optional<NetworkLedger::Snapshot> NetworkLedger::snapshotIfChanged(quint64 seenRevision) const
{
    const std::lock_guard lock(m_mutex);
    if (m_revision == seenRevision)
        return std::nullopt;
    return Snapshot{m_revision, QList<Entry>(m_entries.begin(), m_entries.end())};
}

// Must be called with m_mutex held. With 501 entries of which the first two are in flight and the
// third is finished, it passes two, erases the third and leaves m_inFlightPrefix at 2. When every
// entry is in flight nothing is erased and the list stays above capacity.
void NetworkLedger::trim()
{
    if (qsizetype(m_entries.size()) <= capacity)
        return;
    qsizetype excess = qsizetype(m_entries.size()) - capacity;
    auto it = m_entries.begin() + std::ptrdiff_t(std::min(m_inFlightPrefix, m_entries.size()));
    while (it != m_entries.end() && excess > 0) {
        if (it->outcome.kind() == EgressOutcome::Kind::inFlight) {
            ++it;
        } else {
            it = m_entries.erase(it);
            --excess;
        }
    }
    // Every entry before `it` was passed (in flight) or dropped (finished).
    m_inFlightPrefix = std::size_t(it - m_entries.begin());
}

QString NetworkLedger::csv(const QList<Entry>& entries, const std::function<QString(const QDateTime&)>& formatDate)
{
    QString out;
    appendLine(out, {u"Time"_s, u"Host"_s, u"Where it goes"_s, u"Feature"_s, u"Your data"_s, u"Sent (bytes)"_s,
                     u"Received (bytes)"_s, u"Outcome"_s});
    for (const Entry& entry : entries) {
        // An entry stores no place, so it is worked out from the host at export time.
        appendLine(out, {formatDate(entry.startedAt), entry.host, label(EgressGate::networkPlace(entry.host)),
                         label(entry.feature), entry.carryingLabel(), QString::number(entry.bytesSent),
                         QString::number(entry.bytesReceived), entry.outcome.label()});
    }
    return out;
}

QString NetworkLedger::iso8601(const QDateTime& date) { return date.toUTC().toString(Qt::ISODate); }

QString NetworkLedger::exportFileName(const QDateTime& at)
{
    // The C locale keeps the digits plain whatever the user's language; two exports within one
    // minute get the same name.
    return u"zaravel-network-ledger-"_s + QLocale::c().toString(at.toLocalTime(), u"yyyy-MM-dd-HHmm"_s) + u".csv"_s;
}
