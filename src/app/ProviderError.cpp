/*
 * Gives each failure of a chat turn its message, its advice and whether a retry makes sense. The
 * three methods switch on the kind alone, apart from one message that also looks at the HTTP
 * status, and fill in the text, model or status that the header's factories stored. They change
 * nothing and do not depend on each other, so a new kind needs a place in all three switches.
 */
#include "app/ProviderError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

namespace {

// The gateway-timeout status: the private cloud accepted the message but no reply started in time.
constexpr int gatewayTimeout = 504;

// The constant is UTF-16, hence the conversion. The unnamed namespace keeps this helper local, so
// the function of the same name for the screen errors does not clash with it.
QString appName()
{
    return QString::fromUtf16(Constants::displayName);
}

}  // namespace

// No switch here has a default, so a compiler that warns about unhandled enum values points out a
// new kind that was forgotten.
QString ProviderError::message() const
{
    switch (m_kind) {
    case Kind::invalidBaseURL:
        return u"The base URL “"_s + m_text + u"” is not a valid URL."_s;
    case Kind::insecureBaseURL:
        return u"Only HTTPS endpoints are allowed, except localhost and private-network servers."_s;
    case Kind::serverError:
        return u"The AI provider returned an error (HTTP "_s + QString::number(m_statusCode) + u")."_s;
    // These four show the stored text unchanged, so it must already be fit for the user;
    // modelError below puts its own words in front instead.
    case Kind::localSetupFailed:
    case Kind::enclaveUnverified:
    case Kind::privateCloudBusy:
    case Kind::privateCloudCouldNotAnswer:
        return m_text;
    case Kind::modelError:
        return u"The local model reported an error: "_s + m_text;
    // The one message built from m_model; m_text is empty for this kind.
    case Kind::cloudModelInPrivateMode:
        return appName() + u" won't send your private data to "_s + m_model +
               u": it runs in Ollama's cloud, not on your computer."_s;
    // The status is not shown, it just picks the sentence: 504 says that no reply started in time,
    // while 503, for example, gets the general one.
    case Kind::privateCloudUnavailable:
        if (m_statusCode == gatewayTimeout)
            return u"The private cloud is busy and did not start a reply in time."_s;
        return u"The private cloud could not take this message."_s;
    case Kind::notConfigured:
        return u"No AI provider is configured."_s;
    case Kind::authenticationFailed:
        return u"The AI provider rejected the API key."_s;
    case Kind::rateLimited:
        return u"The AI provider is rate-limiting requests."_s;
    case Kind::networkTimeout:
        return u"The request to the AI provider timed out."_s;
    // Both read the same here and in suggestion(); code that must tell them apart has to look at
    // kind().
    case Kind::networkUnavailable:
    case Kind::hostUnreachable:
        return u"The AI provider could not be reached."_s;
    case Kind::cannotLookUpLocalNames:
        return u"This computer can't look up “.local” names."_s;
    case Kind::malformedResponse:
        return u"The AI provider sent a response that could not be read."_s;
    case Kind::cancelled:
        return u"The response was canceled."_s;
    case Kind::emptyResponse:
        return u"The AI provider returned an empty response."_s;
    case Kind::modelLacksVision:
        return u"This model can't see images."_s;
    case Kind::localModelRequired:
        return u"This uses your private data (screen text, memory notes or an image), which "_s + appName() +
               u" sends only to a model on this computer or your network, and none is ready."_s;
    case Kind::replyCutOff:
        return u"The reply stopped before it was finished."_s;
    }
    // Reached just when m_kind holds a value outside the enum, which the factories never produce.
    // Q_UNREACHABLE lets the compiler assume that this cannot happen, so the return is no fallback
    // to rely on.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> ProviderError::suggestion() const
{
    switch (m_kind) {
    case Kind::invalidBaseURL:
    case Kind::insecureBaseURL:
        return u"Check the base URL in Settings → AI. Use https://, or http://localhost for a local server."_s;
    case Kind::serverError:
        return u"Try again. If it keeps failing, verify the model name and endpoint."_s;
    case Kind::localSetupFailed:
        return u"Try again. If it keeps failing, check free disk space and your internet connection."_s;
    case Kind::modelError:
        return u"Try a smaller model in Settings → AI, or close other apps to free memory."_s;
    case Kind::cloudModelInPrivateMode:
        return u"Choose a model that runs on your computer or your network in Settings → AI."_s;
    // No advice for these, so the message has to stand alone and a caller must cope with an absent
    // suggestion.
    case Kind::enclaveUnverified:
    case Kind::privateCloudBusy:
    case Kind::privateCloudCouldNotAnswer:
    case Kind::cancelled:
        return std::nullopt;
    case Kind::privateCloudUnavailable:
        return u"Try again in a moment, or pick Local in the menu at the top of the sidebar."_s;
    case Kind::notConfigured:
        return u"Open Settings → AI and set up your free local AI, or connect your own endpoint."_s;
    case Kind::authenticationFailed:
        return u"Check the API key in Settings → AI."_s;
    case Kind::rateLimited:
        return u"Wait a moment and try again."_s;
    case Kind::networkTimeout:
    case Kind::networkUnavailable:
    case Kind::hostUnreachable:
        return u"Check your internet connection or that your local server is running."_s;
    case Kind::cannotLookUpLocalNames:
        return u"Type that computer's address in Settings → AI instead, like 192.168.1.20."_s;
    case Kind::malformedResponse:
    case Kind::emptyResponse:
        return u"Verify the endpoint is OpenAI-compatible and try again."_s;
    // The two adjacent literals join into one string before _s applies, so the space that ends the
    // first one is needed between the words.
    case Kind::modelLacksVision:
        return u"Switch to a vision model (like Gemma 3) in Settings → AI, or remove the image and describe it "
               u"instead."_s;
    case Kind::localModelRequired:
        return u"Set up free local AI in Settings → AI."_s;
    case Kind::replyCutOff:
        return u"The connection to the AI provider broke off. Try again for the whole reply."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

// True where the same request may succeed unchanged, false where something else has to change
// first, such as the key, the address or the model. The texts do not decide this:
// malformedResponse and emptyResponse share their advice, yet just the empty one is retryable.
// Likewise privateCloudUnavailable is retryable, even when its message says busy, and
// privateCloudBusy is not.
bool ProviderError::isRetryable() const
{
    switch (m_kind) {
    case Kind::serverError:
    case Kind::localSetupFailed:
    case Kind::privateCloudUnavailable:
    case Kind::rateLimited:
    case Kind::networkTimeout:
    case Kind::networkUnavailable:
    case Kind::hostUnreachable:
    case Kind::emptyResponse:
    case Kind::replyCutOff:
        return true;
    case Kind::invalidBaseURL:
    case Kind::insecureBaseURL:
    case Kind::modelError:
    case Kind::cloudModelInPrivateMode:
    case Kind::enclaveUnverified:
    case Kind::privateCloudBusy:
    case Kind::privateCloudCouldNotAnswer:
    case Kind::notConfigured:
    case Kind::authenticationFailed:
    // Unlike the other connection failures, this one is not retryable: its advice is to type the
    // computer's address in place of the name.
    case Kind::cannotLookUpLocalNames:
    case Kind::malformedResponse:
    case Kind::cancelled:
    case Kind::modelLacksVision:
    case Kind::localModelRequired:
        return false;
    }
    Q_UNREACHABLE();
    return false;
}
