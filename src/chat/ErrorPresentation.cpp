/*
 * Turns a caught exception, or a condition the caller already knows, into the chat's error banner:
 * its words, retry flag, recovery and retry action. The functions that inspect an error rethrow
 * the exception_ptr and sort it by catch clause, falling through to a general answer when the type
 * or kind is not one they look for. chatTurnBanner takes its words from errorPresentation and its
 * recovery from errorRecovery, while ChatBanners covers known conditions, largely through the
 * shared helper fixed. No state is kept between calls.
 */
#include "chat/ErrorPresentation.h"

#include "app/ByteCountFormatter.h"
#include "app/PersistenceError.h"
#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "app/UserPresentableError.h"
#include "providers/ChatSource.h"
#include "support/Constants.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>

#include <utility>

using namespace Qt::StringLiterals;

using Banner = ChatViewModel::ErrorBanner;

namespace {

// The error's own description, for an error that is not user-presentable.
QString describe(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered before the try
    // block.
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
    // A null error skips the rethrow and gets the general words below, as does an error that is
    // not a UserPresentableError.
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

// Two kinds of ProviderError get their own words here, and only for a network source. Everything
// else, null included, goes to the overload that takes the error alone.
ErrorPresentation errorPresentation(const std::exception_ptr& error, const ChatSource& source)
{
    if (error && source.kind == ChatSource::Kind::network) {
        try {
            std::rethrow_exception(error);
        } catch (const ProviderError& providerError) {
            // A computer that cannot be found (its address expired while it slept) or never
            // answered; and one that went quiet partway, the reply so far kept above the words.
            if (providerError.kind() == ProviderError::Kind::hostUnreachable)
                return {u"That computer didn't respond. Is it awake and on the same network?"_s, std::nullopt, true};
            if (providerError.kind() == ProviderError::Kind::networkTimeout)
                return {u"That computer stopped answering. Is it still awake and on the same network?"_s, std::nullopt,
                        true};
        } catch (...) {
        }
    }
    return errorPresentation(error);
}

std::exception_ptr turnFailure(const std::exception_ptr& error, bool textArrived)
{
    if (!error || !textArrived)
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        // Only this kind is replaced: a networkTimeout after text arrived passes through
        // unchanged. The replacement is a new exception, so nothing of the original travels with
        // it.
        if (providerError.kind() == ProviderError::Kind::networkUnavailable)
            return std::make_exception_ptr(ProviderError::replyCutOff());
    } catch (...) {
    }
    return error;
}

bool isUnansweredModelError(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        using Kind = ProviderError::Kind;
        // A kind that is not listed reads as false, so a new kind that means "no answer" has to be
        // added here. An error that is not a ProviderError also ends as false.
        switch (providerError.kind()) {
        case Kind::networkTimeout:
        case Kind::networkUnavailable:
        case Kind::hostUnreachable:
        case Kind::cannotLookUpLocalNames:
        case Kind::replyCutOff: return true;
        default: return false;
        }
    } catch (...) {
    }
    return false;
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
        // A reply cut off on this computer's runtime most often means the runtime stopped.
        const bool unreachable = providerError.kind() == ProviderError::Kind::networkTimeout
            || providerError.kind() == ProviderError::Kind::networkUnavailable
            || providerError.kind() == ProviderError::Kind::hostUnreachable
            || providerError.kind() == ProviderError::Kind::replyCutOff;
        if (unreachable && source.kind == ChatSource::Kind::thisMac && isLocalRuntimeURL(baseURL))
            return Banner::Recovery::restartLocalModel;
    } catch (...) {
    }
    return std::nullopt;
}

Banner chatTurnBanner(const std::exception_ptr& error, const ChatSource& source, const QString& baseURL)
{
    // The special wording needs a network source and the restart needs a thisMac source, so one
    // banner never carries both.
    const ErrorPresentation presentation = errorPresentation(error, source);
    return Banner{presentation.message, presentation.suggestion, presentation.retryable,
                  errorRecovery(error, source, baseURL), Banner::Retry::lastChatTurn()};
}

Banner screenGlanceBanner(const std::exception_ptr& error, bool autoSummarize)
{
    // Made before the error is examined, so that each return below repeats the glance with the
    // same autoSummarize.
    const Banner::Retry retry = Banner::Retry::glance(autoSummarize);
    if (error) {
        // Handlers are tried in order. The ScreenGlanceError clause has to stand first because it
        // alone can add a recovery.
        try {
            std::rethrow_exception(error);
        } catch (const ScreenGlanceError& glanceError) {
            // Stays empty for kinds other than the two below; their banner has texts but no
            // recovery.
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
    // Here the error's own description takes the place of the suggestion; a null error gives
    // "Unknown error".
    return Banner{u"I couldn't take a look at your screen just now."_s, describe(error), true, std::nullopt, retry};
}

Banner failedRestartBanner(const std::optional<QString>& failureMessage)
{
    // A known failure message stands alone, without the repair advice that the general banner
    // gives.
    if (failureMessage)
        return Banner{*failureMessage, std::nullopt, false, std::nullopt, Banner::Retry::lastChatTurn()};
    return Banner{u"Local AI didn't start back up."_s, u"Open Settings \u2192 AI and press Set Up Free Local AI to repair it."_s,
                  false, std::nullopt, Banner::Retry::lastChatTurn()};
}

namespace ChatBanners {

namespace {

// Two counts of pixels in millions ("225 million"), with as many decimals as they need to read
// apart while they differ (up to three), else in full ("200,000,001").
std::pair<QString, QString> millionsApart(qint64 first, qint64 second)
{
    // The English locale writes a point before the decimals, which the trimming below looks for,
    // whatever the user's own locale is.
    const QLocale english(QLocale::English);
    const auto millions = [&english](qint64 count, int decimals) {
        QString number = english.toString(double(count) / 1e6, 'f', decimals);
        // Zeros are cut only after a decimal point: "225.0" becomes "225.", then "225", while a
        // whole "200" keeps its zeros.
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        return number + u" million"_s;
    };
    // Tries 0 to 3 decimals and stops at the first that tells the two apart. For 225,400,000 and
    // 225,000,000, no decimals give "225 million" twice; one decimal gives "225.4 million" and
    // "225 million". Equal counts return at once, since no precision could separate them.
    for (int decimals = 0; decimals <= 3; ++decimals) {
        std::pair<QString, QString> texts{millions(first, decimals), millions(second, decimals)};
        if (first == second || texts.first != texts.second)
            return texts;
    }
    // Reached when the counts differ but three decimals still read alike, as with 200,000,001 and
    // 200,000,000, which both round to 200.000.
    return {english.toString(first), english.toString(second)};
}

Banner fixed(QString message, QString suggestion)
{
    return Banner{std::move(message), std::move(suggestion), false, std::nullopt, Banner::Retry::lastChatTurn()};
}

}  // namespace

Banner searchesUsedUp()
{
    return fixed(u"Today's included searches are used up."_s,
                 u"Add your own search key in Settings \u2192 Abilities for unlimited searches; included ones reset "
                 u"tomorrow."_s);
}

// The failure text is appended to the message as it came, so whatever the caller passes is what
// the user reads.
Banner speechRecognitionFailed(const QString& failure)
{
    return fixed(u"Speech recognition failed: "_s + failure,
                 u"Check the microphone choice in Settings \u2192 Voice, and that both voice permissions are allowed."_s);
}

Banner silentMicrophone()
{
    return fixed(u"The microphone is sending no audio."_s,
                 u"Pick a different microphone in Settings \u2192 Voice (on desktop computers the default input is often not "
                 u"a real mic), or unplug/reconnect the one you're using, then try again."_s);
}

Banner emptyClipboard()
{
    return fixed(u"The clipboard has no text."_s, u"Copy some text first, then choose Ask About Clipboard again."_s);
}

Banner unreadablePastedImage()
{
    return fixed(u"That image couldn't be read."_s, u"Try saving it as a PNG or JPEG and attaching the file."_s);
}

Banner pictureFileTooLarge(qint64 bytes, qint64 limitBytes)
{
    // Side by side, the two sizes never read alike while they differ.
    const auto [size, limit] = ByteCountFormatter::formatApart(bytes, limitBytes);
    return fixed(u"This picture is "_s + size + u"; the limit is "_s + limit + u"."_s,
                 u"Try saving it as a JPEG and attaching that."_s);
}

Banner pictureTooManyPixels(QSize size, qint64 limitPixels)
{
    const QLocale english(QLocale::English);
    // Widening the width first makes the product 64-bit: 50,000 by 50,000 is 2,500,000,000, more
    // than a 32-bit int can hold.
    const auto [count, limit] = millionsApart(qint64(size.width()) * size.height(), limitPixels);
    return fixed(u"This picture has "_s + count + u" pixels ("_s + english.toString(size.width()) + u" \u00d7 "_s
                     + english.toString(size.height()) + u"); the limit is "_s + limit + u"."_s,
                 u"Try saving a smaller copy and attaching that."_s);
}

Banner imagesStayLocal()
{
    // Without a length, fromUtf16 reads up to a null character, so displayName has to stay
    // null-terminated.
    return fixed(u"Images go only to a model on this computer or your network."_s,
                 u"This image will be sent to one that can see images, or "_s
                     + QString::fromUtf16(Constants::displayName)
                     + u" will say so when you send. It does not go to the cloud, and once a picture has been in a "
                       u"chat the rest of that chat stays here too."_s);
}

Banner modelCannotSeeImages(const QString& modelName)
{
    return fixed(modelName + u" can't see images."_s,
                 u"Switch to a model that can see images in Settings \u2192 AI (on capable computers, On This Computer offers one "
                 u"to download), or remove the image."_s);
}

Banner messageNotSealed()
{
    return fixed(u"Your message couldn't be sealed, so it wasn't sent."_s,
                 u"The key that protects your chats can't be read from the keychain. Make sure the keyring is "
                 u"unlocked, or log out and in again, then send again; your message is still in the box."_s);
}

Banner saveFailed(const PersistenceError& error)
{
    // As any user-presentable failure of a turn reads: the same banner, whichever path shows it.
    return Banner{error.message(), error.suggestion(), error.isRetryable(), std::nullopt, Banner::Retry::lastChatTurn()};
}

Banner messageNotSaved(const PersistenceError& error)
{
    // An error may come without a suggestion. The empty advice then leaves a space after the fixed
    // sentence, which trimmed() removes.
    const QString advice = error.suggestion().value_or(QString());
    return fixed(error.message(), (u"Your message wasn't sent and is back in the box. "_s + advice).trimmed());
}

}  // namespace ChatBanners
