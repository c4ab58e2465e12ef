#include "network/EgressSession.h"

#include "network/EgressGate.h"
#include "network/LineSplitter.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"
#include "network/UrlHost.h"

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Task.h"
#include "support/SavedFile.h"

#include <QtCore/QSaveFile>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

int defaultPort(const QString& scheme) { return scheme == u"https"_s ? 443 : 80; }

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a.scheme())) == b.port(defaultPort(b.scheme()));
}

// Turns the request of one hop into the request of the next: when the origin changes, only the
// headers that describe the request go on (the others may carry a credential under any name);
// 303 (and 301 or 302 after a POST) continue as a GET without a body.
void followRedirect(HttpRequest& hop, const QUrl& target, int status)
{
    if (!sameOrigin(hop.url, target)) {
        HttpHeaders kept;
        for (const auto& [name, value] : hop.headers.fields()) {
            if (HttpRequest::goesToAnotherOrigin(name))
                kept.add(name, value);
        }
        hop.headers = kept;
    }
    const bool afterPost = (status == 301 || status == 302) && hop.method == "POST";
    const bool becomesGet = (status == 303 && hop.method != "HEAD") || afterPost;
    if (becomesGet) {
        hop.method = "GET";
        hop.body.clear();
        hop.headers.remove("Content-Type");
        hop.headers.remove("Content-Length");
    }
    hop.url = target;
}

// The host of a redirect's target as its Location writes it; a Location without a host of its own
// (a relative one) keeps the host as it was written before.
QString hostOfRedirect(const QString& location, const QUrl& target, const QString& previousHost)
{
    if (location.contains(u"://"_s) || previousHost.compare(target.host(), Qt::CaseInsensitive) != 0)
        return UrlHost::localNameInLetters(UrlHost::asWritten(location, target.host()));
    return previousHost;
}

// Records the failed request and throws its error.
[[noreturn]] void recordFailure(const EgressDelegate& delegate, EgressDelegate::FinishedTask& task,
                                std::exception_ptr error, std::optional<int> status)
{
    task.error = error;
    task.status = status;
    delegate.record(task);
    std::rethrow_exception(error);
}

// Whether a fixed answer for `host` is among `pinned` ("host:port:address").
bool isPinned(const QStringList& pinned, const QString& host)
{
    const QString prefix = host + u':';
    return std::any_of(pinned.cbegin(), pinned.cend(),
                       [&prefix](const QString& entry) { return entry.startsWith(prefix, Qt::CaseInsensitive); });
}

bool isNetworkError(const std::exception_ptr& error, NetworkError::Kind kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& networkError) {
        return networkError.kind() == kind;
    } catch (...) {
        return false;
    }
}

std::optional<int> statusOf(const CurlTransfer::Result& result)
{
    return result.head ? std::optional<int>(result.head->status) : std::nullopt;
}

// Keeps the whole body in memory.
class BufferSink final : public CurlTransfer::Sink {
public:
    bool head(const CurlTransfer::Head&) override { return true; }
    bool write(const char* data, std::size_t size) override
    {
        body.append(data, qsizetype(size));
        return true;
    }
    std::exception_ptr error() const override { return nullptr; }
    QByteArray body;
};

// Writes a success response's body to a file that replaces the destination only when complete.
class FileSink final : public CurlTransfer::Sink {
public:
    FileSink(const QString& path, EgressSession::ProgressHandler onProgress)
        : m_file(path), m_onProgress(std::move(onProgress))
    {
    }
    bool head(const CurlTransfer::Head& head) override
    {
        m_saving = head.status >= 200 && head.status <= 299;
        if (!m_saving)
            return true;
        if (const auto length = head.headers.value("Content-Length")) {
            bool ok = false;
            const qint64 value = length->toLongLong(&ok);
            if (ok && value >= 0)
                m_expected = value;
        }
        if (!m_file.open(QIODevice::WriteOnly)) {
            m_error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::cannotWriteFile));
            return false;
        }
        return true;
    }
    bool write(const char* data, std::size_t size) override
    {
        if (!m_saving)
            return true;
        if (m_file.write(data, qint64(size)) != qint64(size)) {
            m_error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::cannotWriteFile));
            return false;
        }
        m_written += qint64(size);
        if (m_onProgress)
            m_onProgress(m_written, m_expected);
        return true;
    }
    std::exception_ptr error() const override { return m_error; }

    // Replaces the destination with the written body; false when that failed.
    bool commit() { return !SavedFile::commit(m_file); }
    bool saving() const { return m_saving; }
    qint64 written() const { return m_written; }

private:
    QSaveFile m_file;
    EgressSession::ProgressHandler m_onProgress;
    bool m_saving = false;
    qint64 m_written = 0;
    std::optional<qint64> m_expected;
    std::exception_ptr m_error;
};

// Hands the final response's head from the transfer thread to the caller waiting in stream().
struct HeadHandoff {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    std::optional<CurlTransfer::Head> head;
    std::exception_ptr error;

    void settle(std::optional<CurlTransfer::Head> h, std::exception_ptr e)
    {
        {
            const std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            head = std::move(h);
            error = std::move(e);
        }
        changed.notify_all();
    }
};

// Splits the body into lines as it arrives and yields each one.
class LineSink final : public CurlTransfer::Sink {
public:
    LineSink(AsyncStream<QByteArray>::Producer& producer, HeadHandoff& handoff, qsizetype maximumLineLength,
             std::function<bool(QByteArrayView)> endOfReply = {})
        : m_producer(producer), m_handoff(handoff), m_splitter(maximumLineLength), m_endOfReply(std::move(endOfReply))
    {
    }
    bool head(const CurlTransfer::Head& head) override
    {
        m_handoff.settle(head, nullptr);
        return true;
    }
    bool write(const char* data, std::size_t size) override
    {
        try {
            for (QByteArray& line : m_splitter.push(QByteArrayView(data, qsizetype(size)))) {
                if (!m_replyEnded && m_endOfReply && m_endOfReply(line))
                    m_replyEnded = true;
                m_producer.yield(std::move(line));
            }
        } catch (...) {
            m_error = std::current_exception();
            return false;
        }
        return true;
    }
    std::exception_ptr error() const override { return m_error; }
    bool replyEnded() const override { return m_replyEnded; }
    // Yields a last line that had no line feed.
    void flush()
    {
        if (std::optional<QByteArray> last = m_splitter.finish())
            m_producer.yield(std::move(*last));
    }

private:
    AsyncStream<QByteArray>::Producer& m_producer;
    HeadHandoff& m_handoff;
    LineSplitter m_splitter;
    std::function<bool(QByteArrayView)> m_endOfReply;
    bool m_replyEnded = false;
    std::exception_ptr m_error;
};

}  // namespace

EgressSession::EgressSession(EgressFeature feature, SensitiveDataSet carrying)
    : EgressSession(feature, std::move(carrying), Options())
{
}

EgressSession::EgressSession(EgressFeature feature, SensitiveDataSet carrying, Options options)
    : m_clock(options.clock ? *options.clock : Clock::system()),
      m_delegate(feature, std::move(carrying), options.ledger ? *options.ledger : NetworkLedger::shared(), m_clock),
      m_pinnedAddresses(std::move(options.pinnedAddresses)),
      m_trustedCertificates(std::move(options.trustedCertificates)),
      m_localNameResolver(std::move(options.localNameResolver)),
      m_loopbackIsAnotherComputer(options.loopbackIsAnotherComputer)
{
}

CurlTransfer::Head EgressSession::perform(const HttpRequest& request, CurlTransfer::Sink& sink, std::stop_token stop)
{
    if (isInvalidated())
        throw NetworkError::make(NetworkError::Kind::sessionInvalidated);

    // Hosts are recorded and named as the address wrote them: the request's own text on the first
    // hop, a redirect's Location on later ones; a computer of the network in the letters it is
    // named in, not in the IDNA form the address parser gives it.
    QString writtenHost = UrlHost::localNameInLetters(UrlHost::asWritten(request.addressAsWritten, request.url.host()));
    EgressDelegate::FinishedTask task;
    task.host = writtenHost;

    std::optional<Clock::Instant> deadline;
    if (request.deadline)
        deadline = m_clock.monotonicNow() + *request.deadline;

    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        const QString host = writtenHost;
        if (const auto reason = EgressGate::egressRefusalReason(hop.url, carriesUserData(), host)) {
            // A refused redirect is a hop of its own: nothing was sent to its host.
            if (redirects > 0)
                task.transactions.push_back({std::nullopt, host, 0, 0, 0, 0, std::nullopt});
            const auto refusal = std::make_exception_ptr(EgressGate::egressRefusalError(*reason));
            recordFailure(m_delegate, task, refusal, std::nullopt);
        }

        CurlTransfer::Options options;
        options.url = hop.url;
        options.method = hop.method;
        options.headers = &hop.headers;
        options.body = &hop.body;
        options.timeout = hop.timeout;
        options.deadline = deadline;
        options.maxResponseBytes = hop.maxResponseBytes;
        options.maxErrorBodyBytes = hop.maxErrorBodyBytes;
        options.privateOnly = carriesUserData();
        if (options.privateOnly)
            options.refusalReason = host + u" is not on this computer or your network, and this request carries your own data"_s;
        options.pinnedAddresses = m_pinnedAddresses;
        options.trustedCertificates = m_trustedCertificates;
        options.loopbackIsAnotherComputer = m_loopbackIsAnotherComputer;
        options.refuseAddress = hop.refuseAddress;
        if (options.refuseAddress)
            options.addressRefusalReason = host + u" leads to an address this request may not reach"_s;
        options.clock = &m_clock;
        options.stop = stop;

        const QDateTime fetchStart = m_clock.now();
        // A ".local" name is looked up through the mDNS daemon and connected to by the address found,
        // while the request keeps its name (its Host header and its ledger entry). The address checks
        // above run on that address as on any other. Where no daemon answers, the system's lookup is
        // tried as before. Nothing found is kept for the next hop or request.
        bool systemLooksUpLocalName = false;
        if (const QString urlHost = hop.url.host();
            LocalNameLookup::isLocalName(urlHost) && !isPinned(options.pinnedAddresses, urlHost)) {
            const LocalNameLookup::Resolver resolver =
                m_localNameResolver ? m_localNameResolver : LocalNameLookup::installed();
            // The lookup counts against the request's own time: a probe that may wait 3 s waits no
            // longer for the name of a computer that is off.
            std::chrono::milliseconds limit = hop.timeout;
            if (deadline)
                limit = std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - m_clock.monotonicNow()));
            const LocalNameLookup::Answer answer = resolver && !stop.stop_requested()
                ? resolver(LocalNameLookup::nameToLookUp(hop.url, redirects == 0 ? request.addressAsWritten : QString()),
                           std::max(limit, std::chrono::milliseconds(1)), stop)
                : LocalNameLookup::Answer{};
            const LocalNameLookup::Pin pin = answer.kind == LocalNameLookup::Answer::Kind::found
                ? LocalNameLookup::pinFor(hop.url.host(QUrl::EncodeUnicode), hop.url.port(defaultPort(hop.url.scheme())),
                                          answer.addresses)
                : LocalNameLookup::Pin{};
            if (!pin.entry.isEmpty()) {
                options.pinnedAddresses.append(pin.entry);
                options.addressScope = pin.interfaceIndex;
            } else if (answer.kind != LocalNameLookup::Answer::Kind::unavailable && !stop.stop_requested()) {
                task.transactions.push_back({fetchStart, host, 0, 0, 0, 0, std::nullopt});
                const auto notFound = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::cannotFindHost));
                recordFailure(m_delegate, task, notFound, std::nullopt);
            } else {
                systemLooksUpLocalName = true;
            }
        }

        CurlTransfer::Result result = CurlTransfer::run(options, sink);
        // The system could not find the ".local" name either: this computer has no way to look such
        // names up (no mDNS daemon, or none the system's lookup asks).
        if (systemLooksUpLocalName && result.error && isNetworkError(result.error, NetworkError::Kind::cannotFindHost))
            result.error = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::cannotLookUpLocalNames));
        task.transactions.push_back({fetchStart, host, result.requestHeaderBytes, result.requestBodyBytes,
                                     result.responseHeaderBytes, result.responseBodyBytes, statusOf(result)});
        // A reply whose last event has arrived is whole, whoever ends the connection after it: the
        // server closing it without ending the body, or this side stopping the transfer (the reader
        // is done with it, or the user pressed Stop just then).
        const bool wholeReply = result.head && !result.redirectTarget && sink.replyEnded();
        if (result.error && !wholeReply)
            recordFailure(m_delegate, task, result.error, statusOf(result));
        // A redirect the request's own policy refuses ends the request with the redirect response.
        const bool redirectRefused =
            result.redirectTarget && hop.allowRedirect && !hop.allowRedirect(*result.redirectTarget);
        if (!result.redirectTarget || redirectRefused) {
            task.status = statusOf(result);
            m_delegate.record(task);
            return result.head.value_or(CurlTransfer::Head{0, {}, hop.url});
        }
        if (redirects == maximumRedirects) {
            const auto tooMany = std::make_exception_ptr(NetworkError::make(NetworkError::Kind::tooManyRedirects));
            recordFailure(m_delegate, task, tooMany, statusOf(result));
        }
        const QUrl& target = *result.redirectTarget;
        const QByteArray location = result.head->headers.value("Location").value_or(QByteArray());
        writtenHost = hostOfRedirect(QString::fromUtf8(location), target, writtenHost);
        // A user name or password in a redirect's Location would go out as credentials of the
        // server's choosing (curl sends them as an Authorization header): such a redirect is not
        // followed. (A relative Location keeps the request's own address, the same origin.)
        if (!QUrl::fromEncoded(location).userInfo().isEmpty()) {
            task.transactions.push_back({std::nullopt, writtenHost, 0, 0, 0, 0, std::nullopt});
            const auto refusal = std::make_exception_ptr(
                EgressGate::egressRefusalError(u"a redirect to an address with a user name or password"_s));
            recordFailure(m_delegate, task, refusal, std::nullopt);
        }
        followRedirect(hop, target, result.head->status);
    }
}

HttpResponse EgressSession::send(const HttpRequest& request, std::stop_token stop)
{
    BufferSink sink;
    CurlTransfer::Head head = perform(request, sink, std::move(stop));
    return HttpResponse{head.status, std::move(head.headers), std::move(head.url), std::move(sink.body)};
}

DownloadResult EgressSession::download(const HttpRequest& request, const QString& filePath, std::stop_token stop,
                                       ProgressHandler onProgress)
{
    FileSink sink(filePath, std::move(onProgress));
    CurlTransfer::Head head = perform(request, sink, std::move(stop));
    DownloadResult result{head.status, std::move(head.headers), std::move(head.url), sink.written(), false};
    if (sink.saving()) {
        if (!sink.commit())
            throw NetworkError::make(NetworkError::Kind::cannotWriteFile);
        result.saved = true;
    }
    return result;
}

StreamedResponse EgressSession::stream(const HttpRequest& request, std::stop_token stop)
{
    auto [producer, consumer] = AsyncStream<QByteArray>::make();
    auto sharedProducer = std::make_shared<AsyncStream<QByteArray>::Producer>(std::move(producer));
    auto handoff = std::make_shared<HeadHandoff>();

    Task::detach([self = shared_from_this(), request, stop, sharedProducer, handoff](std::stop_token taskStop) {
        // The transfer stops when the caller stops, when the reader cancels or goes away, or at shutdown.
        std::stop_source transferStop;
        const auto stopTransfer = [&transferStop] { transferStop.request_stop(); };
        const std::stop_callback onCallerStop(stop, stopTransfer);
        const std::stop_callback onReaderGone(sharedProducer->stopToken(), stopTransfer);
        const std::stop_callback onShutdown(taskStop, stopTransfer);

        LineSink sink(*sharedProducer, *handoff, request.maxLineBytes, request.endOfReply);
        try {
            const CurlTransfer::Head head = self->perform(request, sink, transferStop.get_token());
            handoff->settle(head, nullptr);  // a body-less response never reached the sink
            sink.flush();
            sharedProducer->finish();
        } catch (...) {
            handoff->settle(std::nullopt, std::current_exception());
            sharedProducer->finishWithError(std::current_exception());
        }
    });

    std::unique_lock lock(handoff->mutex);
    if (!handoff->changed.wait(lock, stop, [&] { return handoff->done; })) {
        lock.unlock();
        consumer.cancel();
        throw CancelledError();
    }
    if (handoff->error)
        std::rethrow_exception(handoff->error);
    CurlTransfer::Head head = std::move(*handoff->head);
    return StreamedResponse{head.status, std::move(head.headers), std::move(head.url), std::move(consumer)};
}

QList<QByteArray> EgressSession::splitLines(const QList<QByteArray>& pieces, qsizetype maximumLineLength)
{
    auto [producer, consumer] = AsyncStream<QByteArray>::make();
    HeadHandoff handoff;
    LineSink sink(producer, handoff, maximumLineLength);
    for (const QByteArray& piece : pieces) {
        if (!sink.write(piece.constData(), std::size_t(piece.size()))) {
            if (const std::exception_ptr error = sink.error())
                std::rethrow_exception(error);
            break;
        }
    }
    sink.flush();
    producer.finish();
    QList<QByteArray> lines;
    while (std::optional<QByteArray> line = consumer.next())
        lines.append(std::move(*line));
    return lines;
}
