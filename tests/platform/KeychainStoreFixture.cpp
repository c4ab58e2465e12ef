#include "KeychainStoreFixture.h"

#include "SecretServiceSession.h"

#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "platform/keychain/SecretServiceKeychainBackend.h"

#include <QtCore/QDir>
#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace TestSupport {

const char* nameOf(KeychainStoreKind kind)
{
    switch (kind) {
    case KeychainStoreKind::fake:
        return "Fake";
    case KeychainStoreKind::protectedFile:
        return "ProtectedFile";
    case KeychainStoreKind::secretService:
        return "SecretService";
    }
    return "Unknown";
}

KeychainStoreFixture::KeychainStoreFixture(KeychainStoreKind kind)
    : m_kind(kind),
      m_service(u"app.zaravel.Lumaret.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_folder(QDir::tempPath() + u"/lumaret-keychain-XXXXXX"_s)
{
    switch (kind) {
    case KeychainStoreKind::fake:
        m_backend = std::make_shared<FakeKeychainBackend>();
        break;
    case KeychainStoreKind::protectedFile:
        m_backend = reopen();
        break;
    case KeychainStoreKind::secretService: {
        const QString reason = SecretServiceSession::instance().unavailableReason();
        if (!reason.isEmpty()) {
            m_unavailableReason = u"No private Secret Service could be started: "_s + reason;
            break;
        }
        QString error;
        m_backend = SecretServiceKeychainBackend::connect(&error);
        if (!m_backend)
            m_unavailableReason = u"The private Secret Service does not answer: "_s + error;
        break;
    }
    }
}

KeychainStoreFixture::~KeychainStoreFixture()
{
    if (m_backend && m_kind == KeychainStoreKind::secretService)
        m_backend->removeAll(m_service);
}

std::shared_ptr<KeychainBackend> KeychainStoreFixture::reopen() const
{
    switch (m_kind) {
    case KeychainStoreKind::fake:
        return m_backend;
    case KeychainStoreKind::protectedFile:
        return std::make_shared<ProtectedFileKeychainBackend>(m_folder.filePath(u"keychain"_s));
    case KeychainStoreKind::secretService:
        return SecretServiceKeychainBackend::connect();
    }
    return nullptr;
}

}  // namespace TestSupport
