#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An https server on 127.0.0.1 and a random free port, with a certificate made for the test and
// valid for the given host names. A session reaches it under those names by pinning them to
// 127.0.0.1 (pinnedAddresses()) and trusting certificatePem(). Every request is recorded.
// Needs cpp-httplib with its OpenSSL support (the system package's build flags turn it on).
class TlsLoopbackServer {
public:
    struct RecordedRequest {
        std::string method;
        std::string path;
        httplib::Params params;
        httplib::Headers headers;
        std::string body;
        std::string header(const std::string& name) const;
    };

    explicit TlsLoopbackServer(const QStringList& hostNames);
    ~TlsLoopbackServer();
    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    // Register routes before start(); `pattern` is a regular expression over the path.
    void get(const std::string& pattern, httplib::Server::Handler handler);
    void post(const std::string& pattern, httplib::Server::Handler handler);
    // Listens on `address` (another of this computer's own addresses may stand in for 127.0.0.1).
    void start(const QString& address = QStringLiteral("127.0.0.1"));
    void stop();

    int port() const { return m_port; }
    // https://<host>:<port>
    QUrl origin(const QString& host) const;
    // "host:port:address" for every host name, with the address listened on, for the session's
    // resolve option.
    QStringList pinnedAddresses() const;
    QByteArray certificatePem() const { return m_certificatePem; }
    std::vector<RecordedRequest> requests() const;

private:
    struct Credentials;
    std::unique_ptr<Credentials> m_credentials;
    std::unique_ptr<httplib::SSLServer> m_server;
    QStringList m_hostNames;
    QByteArray m_certificatePem;
    std::thread m_thread;
    int m_port = 0;
    QString m_address;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};
