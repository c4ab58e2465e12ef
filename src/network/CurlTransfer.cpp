#include "network/CurlTransfer.h"

#include "network/NetworkError.h"
#include "network/PrivateNetworkAddress.h"

#include "support/Cancellation.h"

#include <curl/curl.h>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

void append(StringList& list, const QByteArray& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// The multi handle that the transfers of this thread run in. Making one costs more than the rest of
// a loopback request (hash tables, a socket pair to wake its waits), so each thread keeps one; a
// transfer leaves nothing in it (see run()), and one that could not be emptied is dropped and made
// again for the next transfer.
MultiHandle& threadMulti()
{
    thread_local MultiHandle multi;
    if (!multi)
        multi.reset(curl_multi_init());
    return multi;
}

// Why the transfer was ended from our side, when it was.
enum class Abort { none, cancelled, timedOut, tooLarge, sinkRefused, errorBodyCut };

// A socket opened for the transfer, known by its inode as well as its number: curl closes the
// socket of a connect that timed out without the close callback, and its number may then be given
// to another socket or file.
struct OpenSocket {
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool anotherComputer = false;  // its address is another computer of the local network
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether `open` still names the socket that was opened under its number.
bool isStillOpen(const OpenSocket& open)
{
    struct stat info{};
    return fstat(open.socket, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == open.device
        && info.st_ino == open.inode;
}

struct Context {
    Context(const CurlTransfer::Options& o, CurlTransfer::Sink& s) : options(o), sink(s), clock(*o.clock) {}

    const CurlTransfer::Options& options;
    CurlTransfer::Sink& sink;
    Clock& clock;

    Abort abort = Abort::none;
    Clock::Instant lastActivity;
    curl_off_t lastUploaded = 0;

    // The response being read: 1xx heads are skipped, the last head is the response's.
    int status = 0;
    HttpHeaders headers;
    bool headComplete = false;
    std::optional<CurlTransfer::Head> head;
    std::optional<QUrl> redirectTarget;
    qint64 bodyBytes = 0;
    std::optional<qint64> bodyCut;  // where the body of a failure status is cut, when it is

    std::optional<std::vector<PrivateNetworkAddress::Subnet>> subnets;
    bool refusedAddress = false;
    bool refusedByCaller = false;
    bool socketOpened = false;  // an address passed the checks and a connect to it began
    // The sockets opened for this transfer that curl has not closed yet (forgetStaleSockets() drops
    // those it closed without saying).
    std::vector<OpenSocket> openSockets;
    bool connected = false;     // a connection stands
    // The connection stands to another computer of the local network and its kernel is probed:
    // the idle timeout no longer ends the wait (CurlTransfer::PeerWatch).
    bool watched = false;

    void touch() { lastActivity = clock.monotonicNow(); }
    void forgetStaleSockets() { std::erase_if(openSockets, [](const OpenSocket& open) { return !isStillOpen(open); }); }
    bool stopRequested() const { return options.stopCheck ? options.stopCheck() : options.stop.stop_requested(); }
};

// How long the transfer may still wait for the next byte: the idle timeout since the last byte
// moved (unless the connection is watched by its probes), and no longer than the request's deadline.
std::chrono::milliseconds remaining(const CurlTransfer::Options& options, const Context& context)
{
    const Clock::Instant now = context.clock.monotonicNow();
    auto left = context.watched
        ? std::chrono::milliseconds::max()
        : options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - context.lastActivity);
    if (options.deadline)
        left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline - now));
    return left;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

QByteArrayView trimmedView(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The status code of a status line ("HTTP/1.1 200 OK"): the number after the first space; 0 when
// there is none.
int statusOf(QByteArrayView statusLine)
{
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0)
        return 0;
    const QByteArrayView rest = trimmedView(statusLine.sliced(space + 1));
    int status = 0;
    qsizetype digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9')
        status = status * 10 + (rest[digits++] - '0');
    const bool ended = digits == rest.size() || rest[digits] == ' ';
    return digits > 0 && ended ? status : 0;
}

std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* userData)
{
    auto* context = static_cast<Context*>(userData);
    const std::size_t length = size * count;
    if (remaining(context->options, *context).count() <= 0) {
        context->abort = Abort::timedOut;
        return 0;
    }
    context->touch();
    // Header lines are read as views into curl's buffer: only a field's name and value are copied.
    const QByteArrayView line = trimmedView(QByteArrayView(buffer, qsizetype(length)));
    if (line.startsWith("HTTP/")) {
        context->status = statusOf(line);
        context->headers = HttpHeaders();
        context->headComplete = false;
        return length;
    }
    if (context->headComplete)
        return length;  // trailers after a chunked body
    if (line.isEmpty()) {
        if (context->status >= 100 && context->status < 200)
            return length;  // an interim response; the real one follows
        context->headComplete = true;
        context->redirectTarget =
            CurlTransfer::redirectTarget(context->options.url, context->status, context->headers);
        context->head = CurlTransfer::Head{context->status, std::move(context->headers), context->options.url};
        const bool success = context->status >= 200 && context->status <= 299;
        if (!context->redirectTarget && !success)
            context->bodyCut = context->options.maxErrorBodyBytes;
        if (!context->redirectTarget && !context->sink.head(*context->head)) {
            context->abort = Abort::sinkRefused;
            return 0;
        }
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        context->headers.add(trimmedView(line.first(colon)).toByteArray(),
                             trimmedView(line.sliced(colon + 1)).toByteArray());
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto* context = static_cast<Context*>(userData);
    const std::size_t length = size * count;
    if (remaining(context->options, *context).count() <= 0) {
        context->abort = Abort::timedOut;  // bytes that come after a limit passed are not taken
        return 0;
    }
    context->touch();
    const qint64 before = context->bodyBytes;
    context->bodyBytes += qint64(length);
    if (context->bodyCut && context->bodyBytes >= *context->bodyCut) {
        // The body of a failure is wanted only up to its cut: take what fits and read no further.
        const qint64 fits = std::max<qint64>(0, *context->bodyCut - before);
        if (fits > 0 && !context->sink.write(data, std::size_t(fits))) {
            context->abort = Abort::sinkRefused;
            return 0;
        }
        context->abort = Abort::errorBodyCut;
        return 0;
    }
    if (context->bodyBytes > context->options.maxResponseBytes) {
        context->abort = Abort::tooLarge;
        return 0;
    }
    if (context->redirectTarget)
        return length;  // a redirect's body is not kept
    if (!context->sink.write(data, length)) {
        context->abort = Abort::sinkRefused;
        return 0;
    }
    return length;
}

int onProgress(void* userData, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* context = static_cast<Context*>(userData);
    // A response that has ended (all of its announced length arrived, or the sink holds the reply's
    // last event) is not aborted from here: curl may have finished the transfer already, and an
    // abort then skips the close of its connection. The loop in run() ends it on its next turn.
    const bool responseEnded = context->sink.replyEnded() || (downloadTotal > 0 && downloaded >= downloadTotal);
    if (!responseEnded && context->stopRequested()) {
        context->abort = Abort::cancelled;
        return 1;
    }
    // Received bytes count as activity where they arrive (onHeader, onBody); sent bytes only here.
    if (uploaded != context->lastUploaded) {
        context->lastUploaded = uploaded;
        context->touch();
    }
    return 0;
}

QString numericAddress(const sockaddr* address, socklen_t length)
{
    char buffer[NI_MAXHOST] = {};
    if (getnameinfo(address, length, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromUtf8(buffer);
}

// Whether `socket` is bound to the local address and port curl reports for its connection.
bool isBoundTo(curl_socket_t socket, const char* localAddress, int localPort)
{
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (!localAddress || getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return false;
    const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    // curl names the address without an IPv6 zone.
    const QString address = numericAddress(reinterpret_cast<const sockaddr*>(&bound), length).section(u'%', 0, 0);
    return port == localPort && address == QString::fromUtf8(localAddress);
}

// Lets the kernel tell when the other end of a connection went silent (CurlTransfer::PeerWatch).
// Set once the connection stands: a connect keeps its own timeout, for a computer that a proxy
// wakes on the first attempt answers late. False when the probes could not be set: the idle timeout
// then ends the wait as before.
bool watchPeer(curl_socket_t socket)
{
    using Watch = CurlTransfer::PeerWatch;
    const int on = 1;
    const int idle = int(Watch::idle.count());
    const int interval = int(Watch::interval.count());
    const int probes = Watch::probes;
    // Sent data left unacknowledged fails as soon as unanswered probes would; with the probes it
    // also bounds them, so both say the same.
    const unsigned userTimeout = unsigned(std::chrono::milliseconds(Watch::silence()).count());
    return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0
        && setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0
        && setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0
        && setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
}

// Runs once the connection stands, just before the request is sent: the wait for the response is
// measured from here, not from the start of the connect. A connection to another computer of the
// local network is watched for a peer that goes silent from here on.
int onConnected(void* userData, char*, char* localAddress, int, int localPort)
{
    auto* context = static_cast<Context*>(userData);
    context->connected = true;
    context->touch();
    context->forgetStaleSockets();
    for (const OpenSocket& open : context->openSockets) {
        if (open.anotherComputer && isBoundTo(open.socket, localAddress, localPort))
            context->watched = watchPeer(open.socket);
    }
    return CURL_PREREQFUNC_OK;
}

// Whether an address is this computer's loopback (127/8, ::1, or 127/8 mapped into IPv6). A server
// there is watched by the idle timeout alone: it cannot sleep apart from this computer, and a
// runtime that hangs is told by its silence.
bool isLoopback(const QString& address)
{
    const auto bytes = PrivateNetworkAddress::parseLiteral(address);
    if (!bytes)
        return false;
    if (bytes->size() == 4)
        return (*bytes)[0] == 127;
    static const std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(one.begin(), one.end(), bytes->begin()))
        return true;
    return std::equal(mapped.begin(), mapped.end(), bytes->begin()) && (*bytes)[12] == 127;
}

// Whether an address is on this computer or the local network; the interface table is read once per
// transfer, and only for an address that is not private on its face.
bool onThisComputerOrNetwork(Context& context, const QString& address)
{
    if (address.isEmpty())
        return false;
    if (PrivateNetworkAddress::classifyLiteral(address) == true)
        return true;
    if (!context.subnets)
        context.subnets = PrivateNetworkAddress::localSubnets();
    return PrivateNetworkAddress::isOnLocalNetwork(address, *context.subnets);
}

// Runs once for every address curl tries, before it connects. In a session that carries personal
// data this is where an address off this computer and the local network is refused, whatever name
// led to it.
curl_socket_t onOpenSocket(void* userData, curlsocktype, curl_sockaddr* address)
{
    auto* context = static_cast<Context*>(userData);
    const QString text = numericAddress(&address->addr, address->addrlen);
    if (context->options.refuseAddress) {
        if (text.isEmpty() || context->options.refuseAddress(text)) {
            context->refusedByCaller = true;
            return CURL_SOCKET_BAD;
        }
    }
    const bool onNetwork = onThisComputerOrNetwork(*context, text);
    if (context->options.privateOnly && !onNetwork) {
        context->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    const curl_socket_t opened = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (opened != CURL_SOCKET_BAD) {
        context->socketOpened = true;
        context->forgetStaleSockets();  // a socket closed without a word may have had this number
        OpenSocket open;
        open.socket = opened;
        open.anotherComputer = onNetwork && (context->options.loopbackIsAnotherComputer || !isLoopback(text));
        struct stat info{};
        if (fstat(opened, &info) == 0) {
            open.device = info.st_dev;
            open.inode = info.st_ino;
        }
        context->openSockets.push_back(open);
    }
    return opened;
}

int onCloseSocket(void* userData, curl_socket_t socket)
{
    auto* context = static_cast<Context*>(userData);
    std::erase_if(context->openSockets, [socket](const OpenSocket& open) { return open.socket == socket; });
    return close(socket);
}

// Linux reports an ICMP error on a standing connection only once the connection has timed out (it
// is a soft error until then), in place of ETIMEDOUT: each of these on a read or a write means the
// other end stopped answering.
bool peerStoppedAnswering(long osError)
{
    switch (osError) {
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// A connect that failed or timed out: a computer that answered with a refusal (it is there, nothing
// listens on the port) is told apart from one that never answered (no route to it, it is off or
// gone). `osError` is the system's error of the last connect curl tried.
NetworkError connectFailure(long osError)
{
    switch (osError) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT:
        return NetworkError::make(NetworkError::Kind::hostUnreachable);
    default:
        return NetworkError::make(NetworkError::Kind::cannotConnectToHost);
    }
}

NetworkError errorForCode(CURLcode code)
{
    using Kind = NetworkError::Kind;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkError::make(Kind::timedOut);
    case CURLE_URL_MALFORMAT:
        return NetworkError::make(Kind::badURL);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return NetworkError::make(Kind::unsupportedURL);
    case CURLE_COULDNT_RESOLVE_HOST:
        return NetworkError::make(Kind::cannotFindHost);
    case CURLE_COULDNT_CONNECT:
        return NetworkError::make(Kind::cannotConnectToHost);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return NetworkError::make(Kind::connectionLost);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return NetworkError::make(Kind::secureConnectionFailed);
    case CURLE_FILESIZE_EXCEEDED:
        return NetworkError::make(Kind::responseTooLarge);
    default:
        return NetworkError::make(Kind::transferFailed, QString::fromUtf8(curl_easy_strerror(code)));
    }
}

long milliseconds(std::chrono::milliseconds duration) { return long(std::max<std::int64_t>(1, duration.count())); }

void configureMethod(CURL* easy, const CurlTransfer::Options& options)
{
    const QByteArray& method = options.method;
    const bool hasBody = options.body && !options.body->isEmpty();
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (method == "POST" || method == "PUT" || method == "PATCH" || hasBody) {
        const QByteArray* body = options.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->constData() : "");
    }
    if (method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
}

}  // namespace

std::optional<QUrl> CurlTransfer::redirectTarget(const QUrl& from, int status, const HttpHeaders& headers)
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const std::optional<QByteArray> location = headers.value("Location");
    if (!location || location->isEmpty())
        return std::nullopt;
    const QUrl relative = QUrl::fromEncoded(*location);
    if (!relative.isValid())
        return std::nullopt;
    const QUrl target = from.resolved(relative);
    if (!target.isValid())
        return std::nullopt;
    return target;
}

CurlTransfer::Result CurlTransfer::run(const Options& options, Sink& sink)
{
    initialiseCurlOnce();
    Result result;
    if (options.stop.stop_requested()) {
        result.error = std::make_exception_ptr(CancelledError());
        return result;
    }

    Context context(options, sink);
    context.touch();

    EasyHandle easyHandle(curl_easy_init());
    // Pinned answers stay in a multi handle's name cache for good: such a transfer gets a handle of
    // its own, so that they never answer for a later transfer of this thread.
    MultiHandle ownMulti(options.pinnedAddresses.isEmpty() ? nullptr : curl_multi_init());
    MultiHandle& multiHandle = options.pinnedAddresses.isEmpty() ? threadMulti() : ownMulti;
    CURLM* const multi = multiHandle.get();
    if (!easyHandle || !multi) {
        result.error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::transferFailed));
        return result;
    }
    CURL* easy = easyHandle.get();
    // Nothing outlives the transfer in the multi handle: its connection is closed when it ends and
    // the names it resolved are not kept.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);

    const QByteArray url = options.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Environment proxies are not used: the connected address must be the host's own.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.timeout));
    if (options.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline -
                                                                                context.clock.monotonicNow());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(std::min(left, options.timeout)));
    }
    configureMethod(easy, options);

    StringList headerList;
    bool expectGiven = false;
    if (options.headers) {
        for (const auto& [name, value] : options.headers->fields()) {
            expectGiven = expectGiven || name.compare("Expect", Qt::CaseInsensitive) == 0;
            // "Name;" is curl's way to send a header with an empty value.
            append(headerList, value.isEmpty() ? name + ';' : name + ": " + value);
        }
    }
    if (!expectGiven)
        append(headerList, "Expect:");  // send bodies at once, without waiting for "100 Continue"
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());

    // Asking for a compressed body also means decoding it: the body limit then counts decoded bytes.
    if (options.headers) {
        if (const auto encoding = options.headers->value("Accept-Encoding"); encoding && !encoding->isEmpty())
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encoding->constData());
    }
    curl_blob trusted{};
    if (!options.trustedCertificates.isEmpty()) {
        trusted.data = const_cast<char*>(options.trustedCertificates.constData());
        trusted.len = std::size_t(options.trustedCertificates.size());
        trusted.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trusted);
    }

    StringList pinned;
    for (const QString& entry : options.pinnedAddresses)
        append(pinned, entry.toUtf8());
    if (pinned)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned.get());
    // Set on the socket's address after the address checks below have run; the kernel applies it
    // to link-local addresses only.
    if (options.addressScope != 0)
        curl_easy_setopt(easy, CURLOPT_ADDRESS_SCOPE, long(options.addressScope));

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &context);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &context);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &context);

    curl_multi_add_handle(multi, easy);
    CURLcode code = CURLE_OK;
    {
        // A stop request wakes the wait below at once.
        const std::stop_callback wake(options.stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            // Time and stop are judged before more data is taken in, so that a byte that arrives
            // after the limit cannot slip through.
            if (options.stop.stop_requested()) {
                context.abort = Abort::cancelled;
                break;
            }
            if (remaining(options, context).count() <= 0) {
                context.abort = Abort::timedOut;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int queued = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE)
                        code = message->data.result;
                }
                break;
            }
            if (context.abort != Abort::none)
                break;
            const std::chrono::milliseconds wait = remaining(options, context);
            if (wait.count() > 0)
                curl_multi_poll(multi, nullptr, 0, int(std::min<std::int64_t>(wait.count(), 1000)), nullptr);
        }
    }

    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    long requestSize = 0;
    long headerSize = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerSize);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_multi_remove_handle(multi, easy);
    // The connection is normally closed by now. Where curl skipped that (a stop taken from the
    // progress callback just as the response ended makes it only detach the connection), the socket
    // is still open and its connection stays in the multi handle, which would close it later through
    // this transfer's callback and its context, long gone by then. The handle is cleaned up here
    // instead, while the context lives, and the thread gets a new one for its next transfer.
    context.forgetStaleSockets();
    if (!context.openSockets.empty())
        multiHandle.reset();

    result.requestHeaderBytes = requestSize;
    result.requestBodyBytes = uploaded;
    result.responseHeaderBytes = headerSize;
    result.responseBodyBytes = downloaded;
    result.head = context.head;
    result.redirectTarget = context.redirectTarget;
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    // Time ran out while a connect was under way: the computer never answered.
    const bool connectTimedOut = context.socketOpened && !context.connected;

    switch (context.abort) {
    case Abort::cancelled:
        result.error = std::make_exception_ptr(CancelledError());
        return result;
    case Abort::timedOut:
        result.error = std::make_exception_ptr(NetworkError::make(connectTimedOut ? NetworkError::Kind::hostUnreachable
                                                                                  : NetworkError::Kind::timedOut));
        return result;
    case Abort::tooLarge:
        result.error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::responseTooLarge));
        return result;
    case Abort::sinkRefused:
        result.error = sink.error();
        return result;
    case Abort::errorBodyCut:
        return result;
    case Abort::none:
        break;
    }
    if (code == CURLE_OK)
        return result;
    if (code == CURLE_ABORTED_BY_CALLBACK && options.stop.stop_requested()) {
        result.error = std::make_exception_ptr(CancelledError());
    } else if (context.refusedByCaller && !context.head && code == CURLE_COULDNT_CONNECT) {
        result.error = std::make_exception_ptr(NetworkError::egressRefused(options.addressRefusalReason));
    } else if (context.refusedAddress && !context.head && code == CURLE_COULDNT_CONNECT) {
        result.error = std::make_exception_ptr(NetworkError::egressRefused(options.refusalReason));
    } else if (code == CURLE_OPERATION_TIMEDOUT && connectTimedOut) {
        result.error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::hostUnreachable));
    } else {
        result.error = std::make_exception_ptr(failure(code, osError));
    }
    return result;
}

NetworkError CurlTransfer::failure(int curlCode, long osError)
{
    const auto code = CURLcode(curlCode);
    if (code == CURLE_COULDNT_CONNECT)
        return connectFailure(osError);
    if ((code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) && peerStoppedAnswering(osError))
        return NetworkError::make(NetworkError::Kind::timedOut);
    return errorForCode(code);
}
