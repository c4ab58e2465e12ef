#include "agent/WebAccessService.h"

#include "store/KeychainServicing.h"

using namespace Qt::StringLiterals;

QString WebAccessService::searchKeyAccount() { return u"brave-search-api-key"_s; }

WebAccessService::WebAccessService(KeychainServicing& keychain, SettingsRepository& quotaDefaults, QObject* parent)
    : QObject(parent), m_keychain(&keychain), m_quotaDefaults(&quotaDefaults)
{
}

void WebAccessService::setSearchKey(const QString& key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        m_keychain->deleteItem(searchKeyAccount());
    else
        m_keychain->save(trimmed, searchKeyAccount());
}
