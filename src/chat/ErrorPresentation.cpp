#include "chat/ErrorPresentation.h"

#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "app/UserPresentableError.h"
#include "providers/ChatSource.h"

#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

using Banner = ChatViewModel::ErrorBanner;

namespace {

// The error's own description, for an error that is not user-presentable.
QString describe(const std::exception_ptr& error)
{
    if (!error)
        return u"Unknown error"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

}  // namespace

ErrorPresentation errorPresentation(const std::exception_ptr& error)
{
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const UserPresentableError& presentable) {
            return {presentable.message(), presentable.suggestion(), presentable.isRetryable()};
        } catch (...) {
        }
    }
    return {u"Something went wrong."_s, u"Please try again."_s, true};
}

bool isLocalRuntimeURL(const QString& baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.port() != 11434)
        return false;
    const QString host = url.host().toLower();
    return host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s;
}

std::optional<Banner::Recovery> errorRecovery(const std::exception_ptr& error, const ChatSource& source,
                                              const QString& baseURL)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        const bool unreachable = providerError.kind() == ProviderError::Kind::networkTimeout
            || providerError.kind() == ProviderError::Kind::networkUnavailable;
        if (unreachable && source.kind == ChatSource::Kind::thisMac && isLocalRuntimeURL(baseURL))
            return Banner::Recovery::restartLocalModel;
    } catch (...) {
    }
    return std::nullopt;
}

Banner chatTurnBanner(const std::exception_ptr& error, const ChatSource& source, const QString& baseURL)
{
    const ErrorPresentation presentation = errorPresentation(error);
    return Banner{presentation.message, presentation.suggestion, presentation.retryable,
                  errorRecovery(error, source, baseURL), Banner::Retry::lastChatTurn()};
}

Banner screenGlanceBanner(const std::exception_ptr& error, bool autoSummarize)
{
    const Banner::Retry retry = Banner::Retry::glance(autoSummarize);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ScreenGlanceError& glanceError) {
            std::optional<Banner::Recovery> recovery;
            if (glanceError.kind() == ScreenGlanceError::Kind::permissionNeeded)
                recovery = Banner::Recovery::openScreenRecordingSettings;
            else if (glanceError.kind() == ScreenGlanceError::Kind::needsRelaunch)
                recovery = Banner::Recovery::relaunchForScreenRecording;
            return Banner{glanceError.message(), glanceError.suggestion(), glanceError.isRetryable(), recovery, retry};
        } catch (const UserPresentableError& presentable) {
            return Banner{presentable.message(), presentable.suggestion(), presentable.isRetryable(), std::nullopt,
                          retry};
        } catch (...) {
        }
    }
    return Banner{u"I couldn't take a look at your screen just now."_s, describe(error), true, std::nullopt, retry};
}

Banner failedRestartBanner(const std::optional<QString>& failureMessage)
{
    if (failureMessage)
        return Banner{*failureMessage, std::nullopt, false, std::nullopt, Banner::Retry::lastChatTurn()};
    return Banner{u"Local AI didn't start back up."_s, u"Open Settings \u2192 AI and press Set Up Free Local AI to repair it."_s,
                  false, std::nullopt, Banner::Retry::lastChatTurn()};
}
