/*
 * Removes an error banner once a settings change makes it outdated. For a model that did not
 * answer, the choice in force is remembered when the banner appears and compared with a fresh one
 * after each relevant change. The banner about a missing provider needs no such memory, since it
 * is recognized by its text.
 */
#include "chat/ModelChoiceBanners.h"

#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "chat/ErrorPresentation.h"
#include "providers/AIRequestRouter.h"

using namespace Qt::StringLiterals;

ModelChoiceBanners::ModelChoiceBanners(Session session, AIRequestRouter& router, SettingsStore& settings,
                                       QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_router(&router), m_settings(&settings)
{
    const auto notConfigured = [this] { dropNotConfiguredBanner(); };
    connect(&settings, &SettingsStore::modelChanged, this, notConfigured);
    connect(&settings, &SettingsStore::baseURLStringChanged, this, notConfigured);
    connect(&settings, &SettingsStore::hostedChatEnabledChanged, this, notConfigured);
    connect(&settings, &SettingsStore::hostedRelayEncryptedChanged, this, notConfigured);
    const auto anotherModel = [this] { dropBannerOfAnotherModel(); };
    connect(&settings, &SettingsStore::modelChanged, this, anotherModel);
    connect(&settings, &SettingsStore::baseURLStringChanged, this, anotherModel);
    connect(&settings, &SettingsStore::hostedChatEnabledChanged, this, anotherModel);
    connect(&settings, &SettingsStore::hostedRelayEncryptedChanged, this, anotherModel);
    // Connected to this handler only. The handlers read the whole choice again, so a signal that
    // leaves it the same removes nothing.
    connect(&settings, &SettingsStore::hostedRelayModelChanged, this, anotherModel);
}

void ModelChoiceBanners::bannerShownFor(const std::exception_ptr& error)
{
    // Other errors leave the remembered choice untouched, since only bannerReplaced() clears it.
    // That call therefore has to come before this one; afterwards it would erase the choice just
    // stored.
    if (isUnansweredModelError(error))
        m_bannerModelChoice = modelChoice();
}

void ModelChoiceBanners::bannerSaysModelDidNotAnswer()
{
    if (m_session.errorBanner())
        m_bannerModelChoice = modelChoice();
}

QStringList ModelChoiceBanners::modelChoice() const
{
    // The first element keeps the two kinds of service apart even if their other values match.
    // Server values are trimmed, so adding a blank around the address is not another choice.
    if (m_router->usesPrivateCloud())
        return {u"private cloud"_s, m_router->privateCloudModel()};
    return {u"server"_s, m_settings->baseURLString().trimmed(), m_settings->model().trimmed()};
}

void ModelChoiceBanners::dropNotConfiguredBanner()
{
    const std::optional<ErrorBanner>& banner = m_session.errorBanner();
    if (banner && banner->message == ProviderError::notConfigured().message() && m_router->isConfigured())
        m_session.setErrorBanner(std::nullopt);
}

void ModelChoiceBanners::dropBannerOfAnotherModel()
{
    // With {server, a, m1} remembered, switching to m2 removes the banner, while a change that
    // still gives {server, a, m1} keeps it. Without a remembered choice the banner stays.
    if (m_session.errorBanner() && m_bannerModelChoice && *m_bannerModelChoice != modelChoice())
        m_session.setErrorBanner(std::nullopt);
}
