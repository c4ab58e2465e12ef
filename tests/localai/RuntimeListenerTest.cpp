// Reading the owner of the socket that listens on the runtime's port from the kernel's socket
// tables, and the service's decision whether to use a server that answers there.

#include "LocalAITestSupport.h"

#include "localai/RuntimeListener.h"
#include "localai/RuntimeProcessRecord.h"
#include "support/FakeLocalRuntime.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <array>
#include <cstring>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 runtimePort = 11434;  // 2CAA in the tables

const QByteArray tcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode"
    "                                                     \n";
const QByteArray tcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One row as the kernel writes it: the local address (hex) and port (hex), the state and the uid.
QByteArray row(const QByteArray& address, const QByteArray& port, const QByteArray& state, const QByteArray& uid)
{
    const QByteArray remote = address.size() == 32 ? QByteArray(32, '0') + ":0000" : "00000000:0000";
    return "   0: " + address + ":" + port + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 36712 1 0000000000000000 100 0 0 10 0\n";
}

// The address text of the kernel's tables on this machine (each 32-bit word in host order).
QByteArray ipv4(quint8 a, quint8 b, quint8 c, quint8 d)
{
    const uchar bytes[4] = {a, b, c, d};
    quint32 word = 0;
    std::memcpy(&word, bytes, 4);
    return QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
}

QByteArray ipv6(const std::array<uchar, 16>& bytes)
{
    QByteArray text;
    for (int i = 0; i < 4; ++i) {
        quint32 word = 0;
        std::memcpy(&word, bytes.data() + i * 4, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text;
}

const QByteArray v6Any = ipv6({});
const QByteArray v6Loopback = ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const QByteArray v6MappedLoopback = ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
const QByteArray v6Other = ipv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

struct TableCase {
    const char* name;
    QByteArray table;
    std::optional<uint> owner;
};

TEST(RuntimeListenerTest, OwnerOfTheListenerOnThePortInOneTable)
{
    const TableCase cases[] = {
        {"IPv4 loopback", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000"), 1000u},
        {"IPv4 loopback, another address of the block", tcpHeader + row(ipv4(127, 1, 2, 3), "2CAA", "0A", "1000"),
         1000u},
        {"IPv4 wildcard", tcpHeader + row(ipv4(0, 0, 0, 0), "2CAA", "0A", "0"), 0u},
        {"IPv6 loopback", tcp6Header + row(v6Loopback, "2CAA", "0A", "1001"), 1001u},
        {"IPv6 wildcard", tcp6Header + row(v6Any, "2CAA", "0A", "1002"), 1002u},
        {"IPv6 mapped IPv4 loopback", tcp6Header + row(v6MappedLoopback, "2CAA", "0A", "1003"), 1003u},
        {"lower-case hex", tcpHeader + row(ipv4(127, 0, 0, 1).toLower(), "2caa", "0a", "1000"), 1000u},
        {"largest uid", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "4294967294"), 4294967294u},
        {"last line without a line feed", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000").chopped(1),
         1000u},
        // Not a listener on the port, or not reachable through the loopback address.
        {"empty table", QByteArray(), std::nullopt},
        {"header only", tcpHeader, std::nullopt},
        {"another port", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAB", "0A", "1000"), std::nullopt},
        {"port 11434 as a remote port", tcpHeader + "   0: 0100007F:9C40 0100007F:2CAA 01 00000000:00000000 "
                                                    "00:00000000 00000000  1000        0 36712 1\n",
         std::nullopt},
        {"established, not listening", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "01", "1000"), std::nullopt},
        {"time-wait", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "06", "1000"), std::nullopt},
        {"bound to another IPv4 address", tcpHeader + row(ipv4(192, 168, 1, 5), "2CAA", "0A", "1000"),
         std::nullopt},
        {"bound to another IPv6 address", tcp6Header + row(v6Other, "2CAA", "0A", "1000"), std::nullopt},
        // Lines that do not read as a row.
        {"uid missing", tcpHeader + "   0: 0100007F:2CAA 00000000:0000 0A 00000000:00000000 00:00000000 00000000\n",
         std::nullopt},
        {"uid not a number", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "10x0"), std::nullopt},
        {"uid negative", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "-1"), std::nullopt},
        {"uid beyond 32 bits", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "4294967296"), std::nullopt},
        {"address of 7 digits", tcpHeader + row("100007F", "2CAA", "0A", "1000"), std::nullopt},
        {"address not hex", tcpHeader + row("0100007G", "2CAA", "0A", "1000"), std::nullopt},
        {"port of 5 digits", tcpHeader + row(ipv4(127, 0, 0, 1), "02CAA", "0A", "1000"), std::nullopt},
        {"row number without its colon",
         tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000").replace("   0: ", "   0 "), std::nullopt},
        {"tabs for spaces", tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000").replace(' ', '\t'),
         std::nullopt},
        {"a line longer than a row can be",
         tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000").chopped(1) +
             QByteArray(RuntimeListener::maximumLineBytes, ' ') + "\n",
         std::nullopt},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuntimeListener::ownerInTable(c.table, runtimePort), c.owner);
    }
}

TEST(RuntimeListenerTest, ListenersOfSeveralUsersHaveNoSingleOwner)
{
    const QByteArray sameUser = tcpHeader + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000") +
                                row(ipv4(0, 0, 0, 0), "2CAA", "0A", "1000") +
                                row(ipv4(127, 0, 0, 1), "2CAB", "0A", "1001");
    EXPECT_EQ(RuntimeListener::ownerInTable(sameUser, runtimePort), 1000u);

    const QByteArray twoUsers = tcp6Header + row(v6Any, "2CAA", "0A", "1000") + row(v6Loopback, "2CAA", "0A", "1001");
    EXPECT_EQ(RuntimeListener::listenerOwnersInTable(twoUsers, runtimePort), (QList<uint>{1000u, 1001u}));
    EXPECT_EQ(RuntimeListener::ownerInTable(twoUsers, runtimePort), RuntimeListener::mixedOwners);

    // A malformed line among good rows costs only itself.
    const QByteArray withGarbage =
        tcpHeader + "garbage\n\n\xff\xfe\n" + row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000") + ":::: 0A\n";
    EXPECT_EQ(RuntimeListener::ownerInTable(withGarbage, runtimePort), 1000u);
}

TEST(RuntimeListenerTest, AnOversizedTableIsReadInWholeRowsUpToTheLimit)
{
    // Filler rows, then the listener's row placed so that the limit falls at `cut` bytes into it.
    const QByteArray filler = row(ipv4(127, 0, 0, 1), "0016", "0A", "0");
    const QByteArray listener = row(ipv4(127, 0, 0, 1), "2CAA", "0A", "1000");
    const auto tableCutAt = [&](qsizetype cut) {
        const qsizetype fillers =
            (RuntimeListener::maximumTableBytes - tcpHeader.size() - listener.size()) / filler.size() - 1;
        QByteArray table = tcpHeader + filler.repeated(fillers);
        table += QByteArray(RuntimeListener::maximumTableBytes - table.size() - cut - 1, ' ') + "\n";
        return table + listener;
    };
    // The whole row lies within the limit.
    EXPECT_EQ(RuntimeListener::ownerInTable(tableCutAt(listener.size()), runtimePort), 1000u);
    // The limit cuts the row inside its inode column: the part before the limit would read as a row,
    // but a row cut by the limit is not read.
    const qsizetype insideInode = listener.indexOf(" 36712 ") + 3;
    EXPECT_EQ(RuntimeListener::ownerInTable(tableCutAt(insideInode), runtimePort), std::nullopt);
    EXPECT_EQ(RuntimeListener::ownerInTable(tableCutAt(listener.size()).left(
                                                RuntimeListener::maximumTableBytes - listener.size() + insideInode),
                                            runtimePort),
              1000u)
        << "the same cut row given as a whole table is read";
}

TEST(RuntimeListenerTest, FindsAListenerOfThisProcessInTheKernelTables)
{
    if (!QFile::exists(u"/proc/net/tcp"_s))
        GTEST_SKIP() << "this system has no /proc/net/tcp";
    TestSupport::FakeLocalRuntime runtime;
    runtime.start();
    EXPECT_EQ(RuntimeListener::owner(quint16(runtime.port())), uint(getuid()));
    // The listening socket's inode is one this process holds; no socket listens on a port no one
    // listens on.
    const QList<quint64> inodes = RuntimeListener::listenerInodes(quint16(runtime.port()));
    ASSERT_FALSE(inodes.isEmpty());
    EXPECT_TRUE(RuntimeProcessRecord::holdsSocket(::getpid(), inodes));
    EXPECT_FALSE(RuntimeProcessRecord::holdsSocket(::getppid(), inodes));
    runtime.stop();
    EXPECT_TRUE(RuntimeListener::listenerInodes(quint16(runtime.port())).isEmpty());
}

// ---- The service's decision ------------------------------------------------------------------

// A login definitions file as Debian ships it, with regular users from `uidMin` on.
QByteArray loginDefinitions(const QByteArray& uidMin)
{
    return "#\n# /etc/login.defs - Configuration control definitions for the login package.\n#\n"
           "MAIL_DIR\t/var/mail\n"
           "# UID_MIN\t\t\t 10\n"
           "#\n# Min/max values for automatic uid selection in useradd\n#\n"
           "UID_MIN\t\t\t " + uidMin + "\n"
           "UID_MAX\t\t\t60000\n"
           "#SYS_UID_MIN\t\t  100\n";
}

struct TrustCase {
    const char* name;
    std::optional<QByteArray> loginDefinitions;  // no file when nothing
    std::optional<uint> owner;
    bool ownChild;
    bool trusted;
};

TEST(RuntimeListenerTest, AServerIsTrustedWhenItsSocketIsThisUsersRootsOrASystemAccountsOrItIsOurChild)
{
    const QByteArray uidMin500 = loginDefinitions("500");
    const TrustCase cases[] = {
        {"this user's socket", std::nullopt, 1005u, false, true},
        // The runtime's installer runs it as a service under a system account of its own.
        {"root's socket", std::nullopt, 0u, false, true},
        {"a system account's socket", std::nullopt, 997u, false, true},
        {"the uid UID_MIN's socket", std::nullopt, 1000u, false, false},
        {"another regular user's socket", std::nullopt, 1001u, false, false},
        {"sockets of several users", std::nullopt, RuntimeListener::mixedOwners, false, false},
        {"no socket found, no child", std::nullopt, std::nullopt, false, false},
        {"no socket found, our child runs", std::nullopt, std::nullopt, true, true},
        {"our child runs, this user's socket", std::nullopt, 1005u, true, true},
        // Our child may have ended and another user's server taken the port.
        {"our child runs, another user's socket", std::nullopt, 1001u, true, false},
        // UID_MIN of the login definitions decides where system accounts end.
        {"UID_MIN 500: a system account below it", uidMin500, 499u, false, true},
        {"UID_MIN 500: the uid UID_MIN itself", uidMin500, 500u, false, false},
        {"UID_MIN 500: a regular user below 1000", uidMin500, 999u, false, false},
        {"UID_MIN 500: root", uidMin500, 0u, false, true},
        {"UID_MIN 2000: a uid below it", loginDefinitions("2000"), 1500u, false, true},
        {"UID_MIN 2000: the uid UID_MIN itself", loginDefinitions("2000"), 2000u, false, false},
        // A value that is not a number counts as absent.
        {"UID_MIN unreadable: below 1000", loginDefinitions("1e3"), 999u, false, true},
        {"UID_MIN unreadable: 1000", loginDefinitions("1e3"), 1000u, false, false},
        {"an empty login definitions file: below 1000", QByteArray(), 999u, false, true},
        {"an empty login definitions file: 1000", QByteArray(), 1000u, false, false},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TemporaryFolder folder;
        ManualClock clock;
        LocalAITest::Breadcrumbs breadcrumbs;
        auto settings = LocalAITest::settings();
        LocalModelService::Environment environment =
            LocalAITest::environment(folder, QUrl(u"http://127.0.0.1:9"_s), clock, breadcrumbs);
        environment.currentUser = 1005;
        environment.listenerOwner = [owner = c.owner] { return owner; };
        if (c.loginDefinitions) {
            QFile file(environment.loginDefinitionsPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.loginDefinitions);
        }
        LocalModelService service(*settings, LocalAITest::session(), environment);
        if (c.ownChild)
            service.setServeProcess(std::make_unique<QProcess>());
        EXPECT_EQ(service.isListenerTrusted(), c.trusted);
    }
}

}  // namespace
