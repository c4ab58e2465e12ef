#pragma once

#include "privatecloud/AcceptedServersDownload.h"
#include "support/LogCapture.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <openssl/evp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

// Ed25519 list-signing keys, signed accepted-servers lists and a capture of the "ai-provider" log,
// for the tests of the list store, the anchor, the download and the manager.
namespace ListTest {

class SigningKey {
public:
    SigningKey()
    {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!key)
            throw std::runtime_error("no Ed25519 key");
        m_key.reset(key, EVP_PKEY_free);
    }

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
        return raw;
    }

    // The signature file of `list`: the base64 of the 64-byte signature and a line feed.
    QByteArray signatureFile(const QByteArray& list) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t length = 64;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
            || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                              reinterpret_cast<const unsigned char*>(list.constData()), size_t(list.size()))
                   != 1)
            throw std::runtime_error("Ed25519 signing failed");
        return signature.toBase64() + '\n';
    }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

inline QDateTime utc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC);
}

// A list file of `version` with no entries, valid from 2026-01-01 until `notAfter`.
inline QByteArray listFile(qint64 version, const QStringList& revoked = {},
                           const QString& notAfter = QStringLiteral("2026-07-01T00:00:00Z"))
{
    const QJsonObject object{{QStringLiteral("formatVersion"), 1},
                             {QStringLiteral("listVersion"), version},
                             {QStringLiteral("issuedAt"), QStringLiteral("2026-01-01T00:00:00Z")},
                             {QStringLiteral("notAfter"), notAfter},
                             {QStringLiteral("entries"), QJsonArray()},
                             {QStringLiteral("revoked"), QJsonArray::fromStringList(revoked)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

using ::LogCapture;

// The relay as the manager's replacement fetch sees it: the pair it publishes now, with optional
// signatures handed out first (one per fetch of the signature), and how often each file was asked
// for. Called on the refresh's worker thread.
class Relay {
public:
    void publish(const QByteArray& list, const QByteArray& signature)
    {
        const std::lock_guard lock(m_mutex);
        m_list = list;
        m_signature = signature;
    }
    void queueSignature(const QByteArray& signature)
    {
        const std::lock_guard lock(m_mutex);
        m_queuedSignatures.append(signature);
    }
    void setFailing(bool failing)
    {
        const std::lock_guard lock(m_mutex);
        m_failing = failing;
    }
    // Holds every answer until released.
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    int listFetches() const
    {
        const std::lock_guard lock(m_mutex);
        return m_listFetches;
    }
    int signatureFetches() const
    {
        const std::lock_guard lock(m_mutex);
        return m_signatureFetches;
    }

    AcceptedServersDownload::Fetch fetch()
    {
        return [this](const QUrl& url, std::stop_token) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_held; });
            if (m_failing)
                throw std::runtime_error("the relay is unreachable");
            if (url.path().endsWith(QStringLiteral("/measurements.sig"))) {
                ++m_signatureFetches;
                return m_queuedSignatures.isEmpty() ? m_signature : m_queuedSignatures.takeFirst();
            }
            ++m_listFetches;
            return m_list;
        };
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_list, m_signature;
    QList<QByteArray> m_queuedSignatures;
    bool m_failing = false;
    bool m_held = false;
    int m_listFetches = 0;
    int m_signatureFetches = 0;
};

}  // namespace ListTest
