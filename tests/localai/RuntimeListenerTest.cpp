// Reading the owner of the socket that listens on the runtime's port from the kernel's socket
// tables, and the service's decision whether to use a server that answers there.

#include "LocalAITestSupport.h"

#include "localai/RuntimeListener.h"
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
    runtime.stop();
}

// ---- The service's decision ------------------------------------------------------------------

struct TrustCase {
    const char* name;
    std::optional<uint> owner;
    bool ownChild;
    bool trusted;
};

TEST(RuntimeListenerTest, AServerIsTrustedWhenThisUserOwnsItsSocketOrItIsOurChild)
{
    const TrustCase cases[] = {
        {"this user's socket", 1000u, false, true},
        {"another user's socket", 0u, false, false},
        {"sockets of several users", RuntimeListener::mixedOwners, false, false},
        {"no socket found, no child", std::nullopt, false, false},
        {"no socket found, our child runs", std::nullopt, true, true},
        {"our child runs, this user's socket", 1000u, true, true},
        // Our child may have ended and another user's server taken the port.
        {"our child runs, another user's socket", 0u, true, false},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TemporaryFolder folder;
        ManualClock clock;
        LocalAITest::Breadcrumbs breadcrumbs;
        auto settings = LocalAITest::settings();
        LocalModelService::Environment environment =
            LocalAITest::environment(folder, QUrl(u"http://127.0.0.1:9"_s), clock, breadcrumbs);
        environment.currentUser = 1000;
        environment.listenerOwner = [owner = c.owner] { return owner; };
        LocalModelService service(*settings, LocalAITest::session(), environment);
        if (c.ownChild)
            service.setServeProcess(std::make_unique<QProcess>());
        EXPECT_EQ(service.isListenerTrusted(), c.trusted);
    }
}

}  // namespace
