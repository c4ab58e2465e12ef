/*
 * Runs an HTTPS server on a local address with a self-signed certificate made in the constructor,
 * and records the requests it serves. Handlers are registered first; start() then binds a free
 * port and listens on a thread of its own, and only after that do origin() and pinnedAddresses()
 * give usable values. The server appends requests under a mutex, and requests() reads them under
 * the same one. Setup failures are thrown as exceptions.
 */
#include "agent/TlsLoopbackServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

// Owns both OpenSSL objects. The free functions accept null, so a constructor that throws halfway
// still releases what it had made.
struct TlsLoopbackServer::Credentials {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Credentials()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

}  // namespace

// Returns an empty string for a missing header, so the caller cannot tell it from an empty one.
std::string TlsLoopbackServer::RecordedRequest::header(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TlsLoopbackServer::TlsLoopbackServer(const QStringList& hostNames)
    : m_credentials(std::make_unique<Credentials>()), m_hostNames(hostNames)
{
    Credentials& c = *m_credentials;
    c.key = EVP_EC_gen("P-256");
    check(c.key != nullptr, "cannot make a key");
    c.certificate = X509_new();
    check(c.certificate != nullptr, "cannot make a certificate");
    // The field counts from zero, so 2 means X.509 version 3, which extensions need.
    X509_set_version(c.certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.certificate), 1);
    // Valid from an hour ago until 24 hours from now, which leaves room for small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(c.certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.certificate), 24 * 3600);
    X509_set_pubkey(c.certificate, c.key);
    X509_NAME* name = X509_get_subject_name(c.certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback test"), -1,
                               -1, 0);
    // Issuer and subject are the same, so a client that is given this certificate as its root can
    // verify the server with it.
    X509_set_issuer_name(c.certificate, name);

    QStringList alternatives;
    for (const QString& host : hostNames)
        alternatives.append(QStringLiteral("DNS:") + host);
    // Hosts a.test and b.test give "DNS:a.test,DNS:b.test".
    const QByteArray names = alternatives.join(u',').toUtf8();
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, c.certificate, c.certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, names.constData()},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        check(extension != nullptr, "cannot make an extension");
        X509_add_ext(c.certificate, extension, -1);
        // The certificate has taken a copy, so this one is ours to free.
        X509_EXTENSION_free(extension);
    }
    // Comes after the extensions, because the signature covers them.
    check(X509_sign(c.certificate, c.key, EVP_sha256()) > 0, "cannot sign the certificate");

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, c.certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the bytes are copied before it is freed.
    m_certificatePem = QByteArray(data, length);
    BIO_free(bio);

    m_server = std::make_unique<httplib::SSLServer>(c.certificate, c.key);
    check(m_server->is_valid(), "the TLS server is not valid");
    // Closes each connection after one request, so every request makes a new one.
    m_server->set_keep_alive_max_count(1);
    m_server->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back({request.method, request.path, request.params, request.headers, request.body});
    });
}

TlsLoopbackServer::~TlsLoopbackServer() { stop(); }

void TlsLoopbackServer::get(const std::string& pattern, httplib::Server::Handler handler)
{
    m_server->Get(pattern, std::move(handler));
}

void TlsLoopbackServer::post(const std::string& pattern, httplib::Server::Handler handler)
{
    m_server->Post(pattern, std::move(handler));
}

void TlsLoopbackServer::start(const QString& address)
{
    m_address = address;
    m_port = m_server->bind_to_any_port(address.toStdString());
    check(m_port > 0, "cannot bind a loopback port");
    // The call blocks until stop(), hence the thread. The port is already bound by now, so m_port
    // is known.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the server runs, so callers can connect as soon as start() returns; gives up
    // after ten seconds.
    while (!m_server->is_running()) {
        check(std::chrono::steady_clock::now() < deadline, "the loopback server did not start");
        std::this_thread::yield();
    }
}

void TlsLoopbackServer::stop()
{
    // False before start() and after an earlier stop(), so the destructor can call this again. The
    // server must stop first, or the join would wait for a listener that never returns.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QUrl TlsLoopbackServer::origin(const QString& host) const
{
    return QUrl(QStringLiteral("https://%1:%2").arg(host).arg(m_port));
}

QStringList TlsLoopbackServer::pinnedAddresses() const
{
    QStringList pinned;
    for (const QString& host : m_hostNames)
        pinned.append(QStringLiteral("%1:%2:%3").arg(host).arg(m_port).arg(m_address));
    return pinned;
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<TlsLoopbackServer::RecordedRequest> TlsLoopbackServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}
