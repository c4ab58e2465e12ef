#pragma once

#include "chat/ChatViewModel.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <optional>

class AIRequestRouter;
class SettingsStore;

// Which banners a choice of model dismisses. A banner that says the chosen model did not answer
// goes once the user chooses another one (another model, another computer or another service); the
// banner that says no AI provider is configured goes as soon as one is. Any other banner stays.
// Main thread only.
class ModelChoiceBanners final : public QObject {
    Q_OBJECT

public:
    using ErrorBanner = ChatViewModel::ErrorBanner;

    // What the piece reads and changes in the chat session. Every callback is set.
    struct Session {
        std::function<const std::optional<ErrorBanner>&()> errorBanner;
        std::function<void(const std::optional<ErrorBanner>&)> setErrorBanner;
    };

    // The router and the settings must outlive the piece.
    ModelChoiceBanners(Session session, AIRequestRouter& router, SettingsStore& settings, QObject* parent = nullptr);

    // A banner was shown for `error`: when it says the chosen model did not answer, the model
    // chosen now is the one whose change dismisses it.
    void bannerShownFor(const std::exception_ptr& error);
    // The banner shown says the chosen model did not answer (a failed restart of the local runtime).
    void bannerSaysModelDidNotAnswer();
    // A new banner (or none) replaced the one shown: no choice of model dismisses it any more.
    void bannerReplaced() { m_bannerModelChoice.reset(); }

private:
    // The model the next reply goes to, as far as the user chose it: the private cloud's model, or
    // the address and model of a server.
    QStringList modelChoice() const;
    void dropNotConfiguredBanner();
    void dropBannerOfAnotherModel();

    Session m_session;
    AIRequestRouter* m_router;
    SettingsStore* m_settings;
    // The model chosen when the banner shown says that it did not answer. Nothing for a banner of
    // any other cause.
    std::optional<QStringList> m_bannerModelChoice;
};
