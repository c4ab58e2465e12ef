#pragma once

#include "support/ChildProcess.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

// A multicast-DNS network of the tests' own: a private system bus, and an Avahi daemon that runs
// inside a network namespace made for the test, on a veth pair with addresses chosen here. Nothing
// is browsed, announced or sent on this machine's own interfaces. Its files (the bus socket, the
// configuration files) are in a folder of the program's own in the temporary folder. Everything
// started is ended, and everything made is removed, when the object goes; a termination signal
// (ctest's SIGTERM, Ctrl+C) ends the helpers and removes the namespace and the files before the
// program ends; the helpers end with the program however it ends; and a namespace or a folder left
// by a program killed outright is removed by the next network made here, never one of a program
// that still runs.
//
// The process's Avahi clients reach the daemon through the private bus: the bus address is set in
// the environment once for the whole test program (the D-Bus library reads it only once), and every
// network listens on that same address in turn.
class PrivateMdnsNetwork {
public:
    PrivateMdnsNetwork();
    ~PrivateMdnsNetwork();
    PrivateMdnsNetwork(const PrivateMdnsNetwork&) = delete;
    PrivateMdnsNetwork& operator=(const PrivateMdnsNetwork&) = delete;

    // Each step returns an empty text when it worked, otherwise what went wrong.
    // Starts the private bus (no Avahi daemon on it yet).
    QString startBus();
    // Makes the namespace with its veth pair; fails where namespaces cannot be made.
    QString startNamespace();
    // Starts the Avahi daemon inside the namespace, limited to its veth interface, and waits until
    // it has started.
    QString startDaemon();
    // Stops the daemon, as a package upgrade or a change of network does; the announcements made
    // through it end with it. startDaemon() starts it again.
    void stopDaemon();
    // Announces a service from inside the namespace and waits until it is established: on `host`
    // when one is given (a host announced with publishAddress()), else on the daemon's own host.
    QString publish(const QString& name, const QString& type, int port, const QString& host = {});
    // Announces a host name with its IPv4 address and waits until it is established.
    QString publishAddress(const QString& host, const QString& address);
    // Ends the announcements made so far.
    void withdrawAll();
    // Gives the daemon's silent peer interface one more address, usable at once (no duplicate
    // address detection): "fd00:213::7/64".
    QString addPeerAddress(const QString& address);
    // The same, on the daemon's own interface.
    QString addDaemonAddress(const QString& address);
    // Runs `work` on a thread of its own inside the namespace (its sockets and interface names are
    // the namespace's) and waits for it; false when the thread could not enter the namespace.
    bool runInside(const std::function<void()>& work) const;
    // Enters the namespace on the calling thread, for good; false when it could not.
    bool enterOnThisThread() const;

    // The name of the network's namespace, "<prefix>-<pid>-<n>"; the prefix is
    // LUMARET_TEST_NAMESPACE_PREFIX when that is set (letters, digits and dashes), else "lumaret-zc".
    QString namespaceName() const;
    // The folder of this program's network files, "<prefix>-<pid>" in the temporary folder.
    static QString filesFolder();

    // The interface the daemon runs on, inside the namespace.
    static QString daemonInterfaceName() { return QStringLiteral("lzc0"); }

    // The host name the daemon uses.
    static QString daemonHostName() { return QStringLiteral("lumaret-test-host"); }

    // Of the namespaces `names`, those made by a test program that has ended: named
    // "<prefix>-<pid>-<n>" with a pid that is not `alive`, or with this program's own pid when this
    // program does not hold it now (`ownLive`; the pid was an earlier program's). Others' names and
    // a live program's namespaces are never among them.
    static QStringList staleNamespaces(const QString& prefix, const QStringList& names, qint64 ownPid,
                                       const std::function<bool(qint64 pid)>& alive,
                                       const std::function<bool(const QString& name)>& ownLive);
    // Of the entries `names` of the temporary folder, the folders of test programs that have ended:
    // named "<prefix>-<pid>" with a pid other than `ownPid` that is not `alive`.
    static QStringList staleFolders(const QString& prefix, const QStringList& names, qint64 ownPid,
                                    const std::function<bool(qint64 pid)>& alive);

private:
    TestSupport::ChildProcess* startProcess(const QString& program, const QStringList& arguments);
    // Runs avahi-publish with `arguments` inside the namespace until it is ended.
    QString startPublisher(const QStringList& arguments);
    QString run(const QStringList& command);
    static void end(TestSupport::ChildProcess* process);
    // Removes this machine's namespaces of test programs that ended without removing them, with
    // what still runs inside them.
    void removeStaleNamespaces();
    // Removes the folders of files of test programs that ended without removing them.
    static void removeStaleFolders();
    // Writes the network's configuration file `name` into the program's folder, made when needed,
    // and gives its `path`.
    QString writeConfiguration(const QString& name, const QString& text, QString& path);

    int m_number = 0;
    QStringList m_files;
    QString m_namespace;
    bool m_namespaceMade = false;
    TestSupport::ChildProcess* m_bus = nullptr;
    TestSupport::ChildProcess* m_daemon = nullptr;
    std::vector<TestSupport::ChildProcess*> m_publishers;
};
