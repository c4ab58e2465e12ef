#pragma once

#include "chat/ChatViewModel.h"

#include <QtCore/QSize>
#include <QtCore/QString>

#include <exception>
#include <optional>

struct ChatSource;
class PersistenceError;

// How an error reads in the chat's banner: a user-presentable error gives its own texts and retry
// flag; any other error "Something went wrong." / "Please try again.", retryable.
struct ErrorPresentation {
    QString message;
    std::optional<QString> suggestion;
    bool retryable = true;

    friend bool operator==(const ErrorPresentation&, const ErrorPresentation&) = default;
};

ErrorPresentation errorPresentation(const std::exception_ptr& error);
// The same for a chat turn answered at `source`: where the server is another computer of the local
// network and that computer never answered the connection, the words ask whether it is awake and
// on the same network, with no setup help (a refused connection keeps the usual words).
ErrorPresentation errorPresentation(const std::exception_ptr& error, const ChatSource& source);

// The failure a turn reports for `error`: a lost connection after the reply's text began to arrive
// (`textArrived`) is a reply cut off, not a server that could not be reached; every other error
// stays as it is.
std::exception_ptr turnFailure(const std::exception_ptr& error, bool textArrived);

// Whether a base URL is the local runtime's own address: host localhost, 127.0.0.1 or ::1 (any
// case, surrounding blanks ignored) with the explicit port 11434.
bool isLocalRuntimeURL(const QString& baseURL);

// Whether a chat turn's error says that the model did not answer (it timed out, could not be
// reached or found, or stopped in the middle of a reply), as opposed to an answer that refused.
bool isUnansweredModelError(const std::exception_ptr& error);

// restartLocalModel for a network timeout, an unreachable server or a reply cut off while the chat
// runs on this computer's own runtime address; nothing otherwise.
std::optional<ChatViewModel::ErrorBanner::Recovery> errorRecovery(const std::exception_ptr& error,
                                                                  const ChatSource& source, const QString& baseURL);

// The banner of a failed chat turn (Retry re-runs the last turn).
ChatViewModel::ErrorBanner chatTurnBanner(const std::exception_ptr& error, const ChatSource& source,
                                          const QString& baseURL);

// The banner of a failed screen glance (Retry glances again with the same `autoSummarize`).
ChatViewModel::ErrorBanner screenGlanceBanner(const std::exception_ptr& error, bool autoSummarize);

// The banner of a local runtime restart that did not bring the runtime back.
ChatViewModel::ErrorBanner failedRestartBanner(const std::optional<QString>& failureMessage);

// The fixed banners of the chat session (Retry re-runs the last turn; none is retryable).
namespace ChatBanners {
// The included web searches of today are used up and the user has no search key of their own.
ChatViewModel::ErrorBanner searchesUsedUp();
// Speech recognition failed with `failure` (the recogniser's own text).
ChatViewModel::ErrorBanner speechRecognitionFailed(const QString& failure);
// Two captures in a row brought back no words.
ChatViewModel::ErrorBanner silentMicrophone();
// Ask About Clipboard found no text.
ChatViewModel::ErrorBanner emptyClipboard();
// A pasted image could not be read.
ChatViewModel::ErrorBanner unreadablePastedImage();
// A picture's file of `bytes` is over the `limitBytes` its type is read to.
ChatViewModel::ErrorBanner pictureFileTooLarge(qint64 bytes, qint64 limitBytes);
// A picture of `size` has more pixels than the `limitPixels` it may have.
ChatViewModel::ErrorBanner pictureTooManyPixels(QSize size, qint64 limitPixels);
// An image was attached while chat goes to a cloud service.
ChatViewModel::ErrorBanner imagesStayLocal();
// The configured model (`modelName`, as shown) cannot see images and the server has none that can.
ChatViewModel::ErrorBanner modelCannotSeeImages(const QString& modelName);
// A message could not be sealed (the data key cannot be read), so nothing was stored or sent.
ChatViewModel::ErrorBanner messageNotSealed();
// A save of the conversation store failed: the error's own texts (its cause, what stays, what to do).
ChatViewModel::ErrorBanner saveFailed(const PersistenceError& error);
// A sent message could not be saved, so it was not sent and went back into the composer.
ChatViewModel::ErrorBanner messageNotSaved(const PersistenceError& error);
}  // namespace ChatBanners
