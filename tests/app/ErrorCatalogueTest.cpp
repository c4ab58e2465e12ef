/*
 * Pins down what users read when something fails, and how the seven error types compare, hash and
 * keep their values. One function per type lists its errors beside the expected message,
 * suggestion and retry flag; allCases() joins these rows, and ErrorTextTest runs three checks on
 * each through the shared UserPresentableError interface. The other tests mostly use the concrete
 * types, for what that interface does not show: status codes, associated values, equality and use
 * in sets. The expected texts are written out here and not taken from the code under test, so a
 * change of wording has to be made in both places.
 */
#include "app/AudioError.h"
#include "app/DocumentError.h"
#include "app/KeychainError.h"
#include "app/PersistenceError.h"
#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "app/ShortcutError.h"
#include "support/OtherDesktopWords.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>

using namespace Qt::StringLiterals;

// Callers must not compare these: two failures of the same case are separate events.
static_assert(!std::equality_comparable<KeychainError>);
static_assert(!std::equality_comparable<ShortcutError>);
static_assert(!std::equality_comparable<DocumentError>);
// These four are plain values that callers may compare. All but ProviderError must also hash,
// since the tests further down put them into a QSet and a std::unordered_set. A change to either
// rule about comparing stops the build, not just a test.
static_assert(std::equality_comparable<ProviderError>);
static_assert(std::equality_comparable<PersistenceError>);
static_assert(std::equality_comparable<AudioError>);
static_assert(std::equality_comparable<ScreenGlanceError>);

namespace {

// ---------------------------------------------------------------------------------------------
// Every case's three user-facing values, and the generic readers that must agree with them.

struct TextCase {
    // Also becomes part of the test's name, so it has to be unique within the table and made of
    // letters, digits and underscores, which is what GoogleTest accepts.
    const char* name;
    // Held through the common interface so that rows of seven types fit into one table. A shared
    // pointer lets GoogleTest copy the row while the error keeps its concrete type.
    std::shared_ptr<const UserPresentableError> error;
    QString message;
    // No value means that the error gives no advice at all, which is different from an empty text.
    std::optional<QString> suggestion;
    // Only provider and screen glance rows set this; for the other types a row expects that no
    // retry is offered.
    bool retryable;
};

// Deduces the concrete error type from the argument, so the error is stored whole and only the
// pointer is converted to the common interface. Leaving out the last argument is a claim too: the
// row then expects an error that is not retryable.
template <typename E>
TextCase row(const char* name, E error, QString message, std::optional<QString> suggestion, bool retryable = false)
{
    return {name, std::make_shared<const E>(std::move(error)), std::move(message), std::move(suggestion), retryable};
}

// GoogleTest finds this through argument-dependent lookup and prints the row's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared by the three keychain failures. KeychainErrorTest compares with it again for other status
// codes, so the advice cannot come to depend on the code.
const QString keychainSuggestion =
    u"Try again. If the problem persists, check that your desktop's keyring is running and unlocked."_s;
// Shared by the two restricted audio cases. The user cannot lift the restriction, so the advice is
// to type and not to try again.
const QString restrictedSuggestion = u"This computer's settings don't allow it, and only whoever manages this computer "
                                     u"can change that. You can still type instead of talking."_s;
// Goes with a URL that is not valid as well as one refused for being insecure, so it names both
// accepted forms: https, or plain http for localhost.
const QString baseUrlSuggestion =
    u"Check the base URL in Settings → AI. Use https://, or http://localhost for a local server."_s;
// Goes with privateCloudUnavailable whatever its status code; only the message depends on the
// code.
const QString privateCloudSuggestion =
    u"Try again in a moment, or pick Local in the menu at the top of the sidebar."_s;
// Shared by the timeout, the missing network and the unreachable host. It has to suit remote and
// local providers alike, hence the mention of both the connection and the local server.
const QString networkSuggestion = u"Check your internet connection or that your local server is running."_s;
// Shared by malformedResponse and emptyResponse, which still differ in one point: only the empty
// response is retryable.
const QString responseSuggestion = u"Verify the endpoint is OpenAI-compatible and try again."_s;

// The status codes passed in leave no trace in the expected texts; the three messages differ only
// in what could not be done with the key.
std::vector<TextCase> keychainCases()
{
    return {
        row("Keychain_saveFailed", KeychainError::saveFailed(-25299),
            u"The API key could not be saved to the keyring."_s, keychainSuggestion),
        row("Keychain_readFailed", KeychainError::readFailed(-25300),
            u"The API key could not be read from the keyring."_s, keychainSuggestion),
        row("Keychain_deleteFailed", KeychainError::deleteFailed(-25244),
            u"The API key could not be removed from the keyring."_s, keychainSuggestion),
    };
}

// The name stands between "The " and " shortcut" exactly as given. An empty name therefore leaves
// two spaces in a row, and so does a name that begins or ends with a space. Those doubled spaces
// belong to the expected texts, and tidying them up here would make the rows fail.
std::vector<TextCase> shortcutCases()
{
    return {
        row("Shortcut_registrationFailed", ShortcutError::registrationFailed(u"push-to-talk"_s),
            u"The push-to-talk shortcut could not be registered. Another app may already use it."_s,
            u"Choose a different shortcut in Settings → General."_s),
        // The name goes in as it is: no trimming, no quoting, no escaping.
        row("Shortcut_registrationFailed_rawName", ShortcutError::registrationFailed(u" <Show “All” & Hide> "_s),
            u"The  <Show “All” & Hide>  shortcut could not be registered. Another app may already use it."_s,
            u"Choose a different shortcut in Settings → General."_s),
        row("Shortcut_registrationFailed_emptyName", ShortcutError::registrationFailed(QString()),
            u"The  shortcut could not be registered. Another app may already use it."_s,
            u"Choose a different shortcut in Settings → General."_s),
    };
}

// The kind chooses the basic text, and cause and folder refine it. A save that failed for an
// unknown reason names the folder in its advice if it has one and speaks of the app's data folder
// if not. With a full disk the folder is left out even though it was passed in.
std::vector<TextCase> persistenceCases()
{
    using Cause = PersistenceError::Cause;
    const QString folder = u"/home/u/.local/share/Zaravel"_s;
    // The same message for the four storeUnavailable rows that have a folder, as there the cause
    // shows only in the suggestion. With saveFailed, a full disk or missing access changes the
    // message as well.
    const QString notOpened =
        u"Lumaret could not open its conversation store in /home/u/.local/share/Zaravel. The files were left as they "
        u"are."_s;
    // Part of each saveFailed suggestion. It comes first when the cause is unknown, and last when
    // there is something the user should do at once, such as freeing space.
    const QString kept = u"What is on screen stays here, and Lumaret saves it again on its own."_s;
    // For a damaged or missing key, a path decides what is blamed. With one, the message names
    // that key file and the advice is to restore the file; without one, both speak of the keyring.
    // The row named fromKind builds the error from a bare Kind, which must read just like
    // saveFailed() without arguments.
    return {
        row("Persistence_storeUnavailable", PersistenceError::storeUnavailable(),
            u"Local storage could not be opened."_s,
            u"Check that the disk has free space and that you can read and write the folder, then reopen the app."_s),
        row("Persistence_storeUnavailable_diskFull", PersistenceError::storeUnavailable(Cause::diskFull, folder),
            notOpened, u"The disk is full. Free some space on this computer, then reopen the app."_s),
        row("Persistence_storeUnavailable_noAccess", PersistenceError::storeUnavailable(Cause::noAccess, folder),
            notOpened,
            u"The folder cannot be read or written. Check that it belongs to you and that you can read and write it, "
            u"then reopen the app."_s),
        row("Persistence_storeUnavailable_damaged", PersistenceError::storeUnavailable(Cause::damaged, folder),
            notOpened,
            u"The store's files look damaged. If you have a backup of the folder, put it back, then reopen the app."_s),
        row("Persistence_storeUnavailable_unknown", PersistenceError::storeUnavailable(Cause::unknown, folder),
            notOpened,
            u"Check that the disk has free space and that you can read and write the folder, then reopen the app."_s),
        row("Persistence_saveFailed", PersistenceError::saveFailed(), u"The conversation could not be saved."_s,
            kept + u" If this keeps happening, check that the disk has free space and that you can write to the app's "
                   u"data folder."_s),
        row("Persistence_saveFailed_diskFull", PersistenceError::saveFailed(Cause::diskFull, folder),
            u"The conversation could not be saved because the disk is full."_s,
            u"Free some space on this computer. "_s + kept),
        row("Persistence_saveFailed_noAccess", PersistenceError::saveFailed(Cause::noAccess, folder),
            u"The conversation could not be saved because Lumaret cannot write to /home/u/.local/share/Zaravel."_s,
            u"Check that the folder belongs to you and that you can write to it. "_s + kept),
        row("Persistence_saveFailed_noAccessNoFolder", PersistenceError::saveFailed(Cause::noAccess),
            u"The conversation could not be saved because its folder cannot be written."_s,
            u"Check that the folder belongs to you and that you can write to it. "_s + kept),
        row("Persistence_saveFailed_unknown", PersistenceError::saveFailed(Cause::unknown, folder),
            u"The conversation could not be saved."_s,
            kept + u" If this keeps happening, check that the disk has free space and that you can write to "
                   u"/home/u/.local/share/Zaravel."_s),
        row("Persistence_fromKind", PersistenceError(PersistenceError::Kind::saveFailed),
            u"The conversation could not be saved."_s,
            kept + u" If this keeps happening, check that the disk has free space and that you can write to the app's "
                   u"data folder."_s),
        row("Persistence_keyringUnavailable", PersistenceError::keyringUnavailable(),
            u"Your conversations cannot be opened because the keyring is not available."_s,
            u"Start your keyring or log in again, then reopen the app."_s),
        row("Persistence_keyDamaged", PersistenceError::keyDamaged(),
            u"Your conversations cannot be opened because the key they are encrypted with is damaged in the "
            u"keyring."_s,
            u"Nothing was changed: your conversations and notes, and the damaged key, are kept as they were. Restore "
            u"your keyring from a backup and reopen the app, or start over with Settings → Privacy → Delete All "
            u"Local Data, which removes them for good."_s),
        row("Persistence_keyDamagedInKeyFile", PersistenceError::keyDamaged(u"/home/u/.local/share/keychain/items.json"_s),
            u"Your conversations cannot be opened because the key they are encrypted with is damaged in the key "
            u"file /home/u/.local/share/keychain/items.json."_s,
            u"Nothing was changed: your conversations and notes, and the damaged key, are kept as they were. Restore "
            u"the key file from a backup and reopen the app, or start over with Settings → Privacy → Delete All "
            u"Local Data, which removes them for good."_s),
        row("Persistence_keyFileUnreadable",
            PersistenceError::keyFileUnreadable(u"/home/u/.local/share/keychain/items.json"_s),
            u"Your conversations cannot be opened because the key file /home/u/.local/share/keychain/items.json, "
            u"which holds the key they are encrypted with, is damaged or cannot be read."_s,
            u"Nothing was changed: your conversations and notes, and the key file, are kept as they were. Restore "
            u"the key file from a backup and reopen the app, or start over with Settings → Privacy → Delete All "
            u"Local Data, which removes them for good."_s),
        row("Persistence_keyMissing", PersistenceError::keyMissing(),
            u"Your conversations cannot be opened because the key they are encrypted with is missing from the "
            u"keyring."_s,
            u"Nothing was changed: your conversations and notes are kept as they were. Restore your keyring from a "
            u"backup and reopen the app, or start over with Settings → Privacy → Delete All Local Data, which "
            u"removes them for good."_s),
        row("Persistence_keyMissingFromKeyFile", PersistenceError::keyMissing(u"/home/u/.local/share/keychain/items.json"_s),
            u"Your conversations cannot be opened because the key they are encrypted with is missing from the key "
            u"file /home/u/.local/share/keychain/items.json."_s,
            u"Nothing was changed: your conversations and notes are kept as they were. Restore the key file from a "
            u"backup and reopen the app, or start over with Settings → Privacy → Delete All Local Data, which "
            u"removes them for good."_s),
    };
}

// The nine audio kinds have a row each, and a tenth builds an error from a bare Kind, which must
// read as the factory's does. Go by the texts and not by the case names:
// speechRecognitionPermissionDenied tells the user that the speech model is not installed. A
// refused microphone and one that was not found differ in the message but share their advice.
std::vector<TextCase> audioCases()
{
    return {
        row("Audio_microphonePermissionDenied", AudioError::microphonePermissionDenied(),
            u"Microphone access is not allowed."_s,
            u"Connect a microphone and check that the sound server (PipeWire or PulseAudio) runs for your own "
            u"account, then try again."_s),
        // Nothing refused: there is no microphone to ask.
        row("Audio_microphoneNotFound", AudioError::microphoneNotFound(),
            u"No microphone was found: no sound server offers one."_s,
            u"Connect a microphone and check that the sound server (PipeWire or PulseAudio) runs for your own "
            u"account, then try again."_s),
        row("Audio_speechRecognitionPermissionDenied", AudioError::speechRecognitionPermissionDenied(),
            u"The on-device speech model is not installed."_s,
            u"Install the on-device speech model (the pocketsphinx-en-us package), then try again."_s),
        row("Audio_microphoneRestricted", AudioError::microphoneRestricted(),
            u"This computer doesn't allow apps to use the microphone."_s, restrictedSuggestion),
        row("Audio_speechRecognitionRestricted", AudioError::speechRecognitionRestricted(),
            u"This computer doesn't allow apps to use speech recognition."_s, restrictedSuggestion),
        row("Audio_speechRecognizerUnavailable", AudioError::speechRecognizerUnavailable(),
            u"Speech recognition is not available right now."_s,
            u"Try again in a moment, or check that the on-device speech model (the pocketsphinx-en-us package) is "
            u"installed."_s),
        row("Audio_onDeviceRecognitionUnavailable", AudioError::onDeviceRecognitionUnavailable(),
            u"Speech recognition for your language would need a server, and Lumaret never sends your voice to one."_s,
            u"Type instead. The on-device speech model this computer has transcribes English."_s),
        row("Audio_captureFailed", AudioError::captureFailed(), u"Audio recording could not be started."_s,
            u"Check that no other app has exclusive control of the microphone."_s),
        row("Audio_recognitionFailed", AudioError::recognitionFailed(), u"Your speech could not be transcribed."_s,
            u"Try speaking again, a little more slowly."_s),
        row("Audio_fromKind", AudioError(AudioError::Kind::microphoneRestricted),
            u"This computer doesn't allow apps to use the microphone."_s, restrictedSuggestion),
    };
}

// A text passed to a factory is used in one of three ways. It is the whole message for
// localSetupFailed, enclaveUnverified, privateCloudBusy and privateCloudCouldNotAnswer; it is set
// into a sentence for invalidBaseURL, modelError and cloudModelInPrivateMode; and it is not shown
// for insecureBaseURL. Where it is shown, it is not trimmed or escaped, so " Setup failed.\n"
// keeps its space and its line break.
std::vector<TextCase> providerCases()
{
    // One status of privateCloudUnavailable is special: 504 says that the cloud is busy, while
    // 503, 505, 5040 and 0 get the general message. The neighbours 503 and 505 show that no range
    // is meant, and 5040 that the number is compared as a whole and not by its first digits. The
    // retry flag is the last argument, so rateLimited is retryable and authenticationFailed, which
    // has none, is not.
    return {
        row("Provider_invalidBaseURL", ProviderError::invalidBaseURL(u"abc"_s),
            u"The base URL “abc” is not a valid URL."_s, baseUrlSuggestion),
        row("Provider_invalidBaseURL_rawText", ProviderError::invalidBaseURL(u"  ht tp://<x>?a=\"b\"  "_s),
            u"The base URL “  ht tp://<x>?a=\"b\"  ” is not a valid URL."_s, baseUrlSuggestion),
        row("Provider_invalidBaseURL_empty", ProviderError::invalidBaseURL(QString()),
            u"The base URL “” is not a valid URL."_s, baseUrlSuggestion),
        row("Provider_insecureBaseURL", ProviderError::insecureBaseURL(u"http://example.com"_s),
            u"Only HTTPS endpoints are allowed, except localhost and private-network servers."_s,
            baseUrlSuggestion),
        row("Provider_serverError_503", ProviderError::serverError(503),
            u"The AI provider returned an error (HTTP 503)."_s,
            u"Try again. If it keeps failing, verify the model name and endpoint."_s, true),
        // Decimal, no digit grouping.
        row("Provider_serverError_large", ProviderError::serverError(12345),
            u"The AI provider returned an error (HTTP 12345)."_s,
            u"Try again. If it keeps failing, verify the model name and endpoint."_s, true),
        row("Provider_localSetupFailed", ProviderError::localSetupFailed(u"The download stopped halfway."_s),
            u"The download stopped halfway."_s,
            u"Try again. If it keeps failing, check free disk space and your internet connection."_s, true),
        row("Provider_localSetupFailed_untrimmed", ProviderError::localSetupFailed(u" Setup failed.\n"_s),
            u" Setup failed.\n"_s,
            u"Try again. If it keeps failing, check free disk space and your internet connection."_s, true),
        row("Provider_modelError", ProviderError::modelError(u"out of memory"_s),
            u"The local model reported an error: out of memory"_s,
            u"Try a smaller model in Settings → AI, or close other apps to free memory."_s),
        row("Provider_cloudModelInPrivateMode", ProviderError::cloudModelInPrivateMode(u"gpt-oss:120b-cloud"_s),
            u"Lumaret won't send your private data to gpt-oss:120b-cloud: it runs in Ollama's cloud, not on "
            u"your computer."_s,
            u"Choose a model that runs on your computer or your network in Settings → AI."_s),
        row("Provider_enclaveUnverified", ProviderError::enclaveUnverified(u"The server could not be verified."_s),
            u"The server could not be verified."_s, std::nullopt),
        row("Provider_privateCloudBusy", ProviderError::privateCloudBusy(u"Too many people right now."_s),
            u"Too many people right now."_s, std::nullopt),
        row("Provider_privateCloudUnavailable_504", ProviderError::privateCloudUnavailable(504),
            u"The private cloud is busy and did not start a reply in time."_s, privateCloudSuggestion, true),
        row("Provider_privateCloudUnavailable_503", ProviderError::privateCloudUnavailable(503),
            u"The private cloud could not take this message."_s, privateCloudSuggestion, true),
        row("Provider_privateCloudUnavailable_505", ProviderError::privateCloudUnavailable(505),
            u"The private cloud could not take this message."_s, privateCloudSuggestion, true),
        row("Provider_privateCloudUnavailable_5040", ProviderError::privateCloudUnavailable(5040),
            u"The private cloud could not take this message."_s, privateCloudSuggestion, true),
        row("Provider_privateCloudUnavailable_0", ProviderError::privateCloudUnavailable(0),
            u"The private cloud could not take this message."_s, privateCloudSuggestion, true),
        row("Provider_privateCloudCouldNotAnswer", ProviderError::privateCloudCouldNotAnswer(u"No answer."_s),
            u"No answer."_s, std::nullopt),
        row("Provider_notConfigured", ProviderError::notConfigured(), u"No AI provider is configured."_s,
            u"Open Settings → AI and set up your free local AI, or connect your own endpoint."_s),
        row("Provider_authenticationFailed", ProviderError::authenticationFailed(),
            u"The AI provider rejected the API key."_s, u"Check the API key in Settings → AI."_s),
        row("Provider_rateLimited", ProviderError::rateLimited(), u"The AI provider is rate-limiting requests."_s,
            u"Wait a moment and try again."_s, true),
        row("Provider_networkTimeout", ProviderError::networkTimeout(),
            u"The request to the AI provider timed out."_s, networkSuggestion, true),
        row("Provider_networkUnavailable", ProviderError::networkUnavailable(),
            u"The AI provider could not be reached."_s, networkSuggestion, true),
        row("Provider_hostUnreachable", ProviderError::hostUnreachable(),
            u"The AI provider could not be reached."_s, networkSuggestion, true),
        row("Provider_cannotLookUpLocalNames", ProviderError::cannotLookUpLocalNames(),
            u"This computer can't look up “.local” names."_s,
            u"Type that computer's address in Settings → AI instead, like 192.168.1.20."_s),
        row("Provider_malformedResponse", ProviderError::malformedResponse(),
            u"The AI provider sent a response that could not be read."_s, responseSuggestion),
        row("Provider_cancelled", ProviderError::cancelled(), u"The response was canceled."_s, std::nullopt),
        row("Provider_emptyResponse", ProviderError::emptyResponse(),
            u"The AI provider returned an empty response."_s, responseSuggestion, true),
        row("Provider_modelLacksVision", ProviderError::modelLacksVision(), u"This model can't see images."_s,
            u"Switch to a vision model (like Gemma 3) in Settings → AI, or remove the image and describe it "
            u"instead."_s),
        row("Provider_localModelRequired", ProviderError::localModelRequired(),
            u"This uses your private data (screen text, memory notes or an image), which Lumaret sends only to a "
            u"model on this computer or your network, and none is ready."_s,
            u"Set up free local AI in Settings → AI."_s),
    };
}

// The five kinds have a row each, and the last row builds one from a bare Kind. The first two are
// not retryable: their advice is to change the session or reopen the app, so asking again at once
// would not help. The other three are.
std::vector<TextCase> screenGlanceCases()
{
    return {
        row("ScreenGlance_permissionNeeded", ScreenGlanceError::permissionNeeded(),
            u"I need permission to glance at your screen."_s,
            u"Reading the screen needs an X11 session. Log out, choose an X11 session (often named \u201con "
            u"Xorg\u201d) on the login screen and open Lumaret there. I only look when you ask."_s),
        row("ScreenGlance_needsRelaunch", ScreenGlanceError::needsRelaunch(),
            u"I can't see your screen from this copy of Lumaret."_s,
            u"The display gave no picture. Quit Lumaret and open it again, then ask me once more."_s),
        row("ScreenGlance_captureFailed", ScreenGlanceError::captureFailed(),
            u"I couldn't take a look at your screen just now."_s, u"Try again in a moment."_s, true),
        row("ScreenGlance_noTextFound", ScreenGlanceError::noTextFound(),
            u"I looked, but couldn't find readable text on your screen."_s,
            u"Bring the article or document to the front and try again."_s, true),
        row("ScreenGlance_hiddenByFullScreen", ScreenGlanceError::hiddenByFullScreen(),
            u"Lumaret is full screen, so there's nothing else on this screen for me to read."_s,
            u"Leave full screen, bring up what you want me to read, and try again."_s, true),
        row("ScreenGlance_fromKind", ScreenGlanceError(ScreenGlanceError::Kind::noTextFound),
            u"I looked, but couldn't find readable text on your screen."_s,
            u"Bring the article or document to the front and try again."_s, true),
    };
}

// The two sizes of fileTooLarge are worded as a pair. 21,000,000 bytes against 20,971,520 would
// both be 21 MB with one decimal, so the limit reads 20.97 MB. Units may differ when the texts are
// already distinct: a limit of 1,500 bytes rounds to 2 KB beside a file of 1.23 GB. Several of
// these pairs also appear in the ByteCountFormatter tests, so a change in number format shows up
// in both places.
std::vector<TextCase> documentCases()
{
    return {
        row("Document_unsupportedType", DocumentError::unsupportedType(u"docx"_s),
            u"“.docx” files are not supported."_s, u"Supported types: .txt, .md, .rtf, and .pdf."_s),
        // The extension is shown as found on the file, case and all.
        row("Document_unsupportedType_raw", DocumentError::unsupportedType(u"TAR.GZ "_s),
            u"“.TAR.GZ ” files are not supported."_s, u"Supported types: .txt, .md, .rtf, and .pdf."_s),
        row("Document_fileTooLarge", DocumentError::fileTooLarge(25'000'000, 10'000'000),
            u"This file is 25 MB; the limit is 10 MB."_s, u"Try a smaller file or an excerpt."_s),
        row("Document_fileTooLarge_fractional", DocumentError::fileTooLarge(2'500'000, 2'000'000),
            u"This file is 2.5 MB; the limit is 2 MB."_s, u"Try a smaller file or an excerpt."_s),
        row("Document_fileTooLarge_mixedUnits", DocumentError::fileTooLarge(1'234'567'890, 1'500),
            u"This file is 1.23 GB; the limit is 2 KB."_s, u"Try a smaller file or an excerpt."_s),
        row("Document_fileTooLarge_tiny", DocumentError::fileTooLarge(1, 0),
            u"This file is 1 byte; the limit is Zero KB."_s, u"Try a smaller file or an excerpt."_s),
        // Sizes that differ never read alike: 21,000,000 bytes against the 20 MiB limit.
        row("Document_fileTooLarge_closeToTheLimit", DocumentError::fileTooLarge(21'000'000, 20 * 1024 * 1024),
            u"This file is 21 MB; the limit is 20.97 MB."_s, u"Try a smaller file or an excerpt."_s),
        row("Document_fileTooLarge_oneByteOver", DocumentError::fileTooLarge(20 * 1024 * 1024 + 1, 20 * 1024 * 1024),
            u"This file is 20,971,521 bytes; the limit is 20,971,520 bytes."_s, u"Try a smaller file or an excerpt."_s),
        row("Document_unreadable", DocumentError::unreadable(), u"The file could not be read."_s,
            u"Check that the file exists and you have permission to read it."_s),
        row("Document_emptyPDFText", DocumentError::emptyPDFText(), u"This PDF has no selectable text."_s,
            u"Scanned PDFs need OCR, which is not supported yet. Try a text-based PDF."_s),
        row("Document_extractionFailed", DocumentError::extractionFailed(),
            u"Text could not be extracted from this file."_s, u"Try converting the file to plain text first."_s),
        row("Document_damagedPDF", DocumentError::damagedPDF(), u"This file could not be read as a PDF."_s,
            u"It may be damaged, or not a PDF at all. Open it in a PDF viewer to check, or try another copy."_s),
        row("Document_lockedPDF", DocumentError::lockedPDF(), u"This PDF is locked with a password."_s,
            u"Open it in a PDF viewer with its password, save a copy without one, and add that copy."_s),
        row("Document_folder", DocumentError::folder(), u"Folders can't be attached."_s,
            u"Attach a file from inside the folder instead."_s),
    };
}

// The three checks of ErrorTextTest reach an error only through this table. A new error type needs
// its function added to the list below, or its texts go unchecked.
std::vector<TextCase> allCases()
{
    std::vector<TextCase> all;
    // The vectors in the braced list are all built before the loop starts and live until it ends;
    // each pass copies one of them.
    for (auto part : {keychainCases(), shortcutCases(), persistenceCases(), audioCases(), providerCases(),
                      screenGlanceCases(), documentCases()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each row runs once for each TEST_P below, as a test of its own, so a failure names both the
// check and the error.
class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, ShowsItsTexts)
{
    const TextCase& c = GetParam();
    // These calls go through the common interface, so they reach the text of the concrete type
    // only if that type overrides them.
    EXPECT_EQ(c.error->message(), c.message);
    EXPECT_EQ(c.error->suggestion(), c.suggestion);
    EXPECT_EQ(c.error->isRetryable(), c.retryable);
}

TEST_P(ErrorTextTest, GenericReadersAgreeWithTheTexts)
{
    const TextCase& c = GetParam();
    // The generic names must give the same two texts as message() and suggestion(), including no
    // value where there is no suggestion.
    EXPECT_EQ(c.error->localizedDescription(), c.message);
    EXPECT_EQ(c.error->recoverySuggestion(), c.suggestion);

    // Code that only knows std::exception reads the message as UTF-8, curly quotes and arrows too.
    const std::exception& asException = *c.error;
    EXPECT_EQ(QString::fromUtf8(asException.what()), c.message);
}

// Every text of the catalogue is one a user of this Linux desktop can follow: none names another
// desktop's settings, keys, keychain or file manager.
TEST_P(ErrorTextTest, NamesNoOtherDesktop)
{
    const TextCase& c = GetParam();
    // A missing suggestion is searched as an empty text, so both kinds of row go through the same
    // loop.
    for (const QString& text : {c.error->message(), c.error->suggestion().value_or(QString())}) {
        // The helper returns the word it found, or no value, so a failure can show both the word
        // and the text it stands in.
        const std::optional<QString> word = TestSupport::otherDesktopWord(text);
        EXPECT_FALSE(word) << word.value_or(QString()).toStdString() << " in: " << text.toStdString();
    }
}

// The function at the end takes the test name from the row instead of its index, which gives names
// such as Catalogue/ErrorTextTest.ShowsItsTexts/Keychain_saveFailed. Such a name stays the same
// when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Catalogue, ErrorTextTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<TextCase>& testCase) { return std::string(testCase.param.name); });

// ---------------------------------------------------------------------------------------------
// Errors are thrown by value and caught through the common interface.

TEST(ErrorCatalogueTest, CaughtThroughTheCommonInterface)
{
    try {
        // Nothing has to check that the handler was reached: an exception it does not match would
        // leave the test body, and GoogleTest reports that as a failure.
        throw ProviderError::serverError(502);
    } catch (const UserPresentableError& error) {
        EXPECT_EQ(error.message(), u"The AI provider returned an error (HTTP 502)."_s);
        EXPECT_TRUE(error.isRetryable());
        // The same object is read through both of its faces, as a UserPresentableError and as a
        // std::exception, and both must give one text.
        EXPECT_EQ(QString::fromUtf8(error.what()), error.message());
    }
}

// ---------------------------------------------------------------------------------------------
// The keychain's status code is kept for the caller but never reaches the user.

TEST(KeychainErrorTest, StatusIsKeptButNeverShown)
{
    using Factory = KeychainError (*)(std::int32_t);
    // The factories share a signature, so plain function pointers let one loop cover saving,
    // reading and deleting.
    const Factory factories[] = {&KeychainError::saveFailed, &KeychainError::readFailed,
                                 &KeychainError::deleteFailed};
    // Zero, a positive and a negative code and both ends of the 32-bit range, so a code that was
    // narrowed on the way, or zero treated as no code at all, shows when it is read back.
    const std::int32_t statuses[] = {0, 1, -25300, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()};
    for (Factory make : factories) {
        // The message made with one code is the yardstick for the others, so the loop needs no
        // copy of the three texts. That these are the right texts is checked by the catalogue
        // rows.
        const QString baseline = make(-25299).message();
        for (std::int32_t status : statuses) {
            SCOPED_TRACE(status);
            const KeychainError error = make(status);
            EXPECT_EQ(error.status(), status);
            EXPECT_EQ(error.message(), baseline);
            EXPECT_EQ(error.suggestion(), keychainSuggestion);
            EXPECT_FALSE(error.isRetryable());
            // This works even for the codes 0 and 1 because the keyring messages contain no
            // digits. A wording with a number in it would trip the check without showing any code.
            EXPECT_FALSE(error.message().contains(QString::number(status)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ProviderError equality: same case and equal associated values, nothing else.

struct EqualityCase {
    // Becomes part of the test's name, under the same rules as TextCase::name.
    const char* name;
    ProviderError a;
    ProviderError b;
    bool equal;
};

// Names the row in GoogleTest's messages, as the overload for TextCase does, in place of a dump of
// two error objects.
void PrintTo(const EqualityCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProviderErrorEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(ProviderErrorEqualityTest, ComparesCaseAndValues)
{
    const EqualityCase& c = GetParam();
    // Both orders and both operators are tried, so a comparison that favours one side fails here,
    // and so does a != that is not the exact opposite of ==.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
}

// Most unequal rows keep one part alike and change another. 504 appears in two different cases,
// 500 and 502 in the same case, and "oom" and "OOM" differ only in letter case. The last two rows
// set an empty text and a zero status against cases that carry no value: errors must not count as
// equal because an unused field happens to hold its default.
INSTANTIATE_TEST_SUITE_P(
    Table, ProviderErrorEqualityTest,
    ::testing::Values(
        EqualityCase{"sameNoValueCase", ProviderError::cancelled(), ProviderError::cancelled(), true},
        EqualityCase{"differentNoValueCases", ProviderError::networkTimeout(), ProviderError::networkUnavailable(),
                     false},
        EqualityCase{"sameStatus", ProviderError::serverError(500), ProviderError::serverError(500), true},
        EqualityCase{"differentStatus", ProviderError::serverError(500), ProviderError::serverError(502), false},
        EqualityCase{"sameStatusDifferentCase", ProviderError::serverError(504),
                     ProviderError::privateCloudUnavailable(504), false},
        // 503 and 505 read the same, but they are different values.
        EqualityCase{"sameMessageDifferentStatus", ProviderError::privateCloudUnavailable(503),
                     ProviderError::privateCloudUnavailable(505), false},
        EqualityCase{"sameText", ProviderError::modelError(u"oom"_s), ProviderError::modelError(u"oom"_s), true},
        EqualityCase{"differentText", ProviderError::modelError(u"oom"_s), ProviderError::modelError(u"OOM"_s),
                     false},
        EqualityCase{"sameTextDifferentCase", ProviderError::enclaveUnverified(u"No."_s),
                     ProviderError::privateCloudBusy(u"No."_s), false},
        // The URL is not shown, but it is still part of the value.
        EqualityCase{"hiddenTextDiffers", ProviderError::insecureBaseURL(u"http://a"_s),
                     ProviderError::insecureBaseURL(u"http://b"_s), false},
        EqualityCase{"modelVsTextOfSameContent", ProviderError::cloudModelInPrivateMode(u"m"_s),
                     ProviderError::modelError(u"m"_s), false},
        EqualityCase{"sameModel", ProviderError::cloudModelInPrivateMode(u"m"_s),
                     ProviderError::cloudModelInPrivateMode(u"m"_s), true},
        EqualityCase{"emptyTextVsNoValue", ProviderError::localSetupFailed(QString()),
                     ProviderError::notConfigured(), false},
        EqualityCase{"zeroStatusVsNoValue", ProviderError::serverError(0), ProviderError::rateLimited(), false}),
    [](const ::testing::TestParamInfo<EqualityCase>& testCase) { return std::string(testCase.param.name); });

TEST(ProviderErrorTest, ValuesSurviveCopyAndAssignment)
{
    const ProviderError original = ProviderError::cloudModelInPrivateMode(u"big-model"_s);
    // Starts as a different case without a model, so the assignment has to replace both the kind
    // and the associated value.
    ProviderError copy = ProviderError::rateLimited();
    (void)copy.what();  // fill the cached text before it is overwritten
    copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.model(), u"big-model"_s);
    // If the text cached by the earlier what() call outlived the assignment, this would still read
    // the message about rate limiting.
    EXPECT_EQ(QString::fromUtf8(copy.what()), original.message());
}

// ---------------------------------------------------------------------------------------------
// The value-less enumerations compare and hash by case, so they work as set and map keys.

template <typename E>
struct AllKinds;
// An enumeration offers no list of its own values, so the kinds are listed by hand. A new kind has
// to be added here too, or the tests that walk this list pass without having tried it.
template <>
struct AllKinds<PersistenceError> {
    static std::vector<PersistenceError::Kind> get()
    {
        // Errors built from these kinds alone have the default cause and folder. Errors that
        // differ in those two are compared in PersistenceErrorTest.
        return {PersistenceError::Kind::storeUnavailable, PersistenceError::Kind::saveFailed,
                PersistenceError::Kind::keyringUnavailable, PersistenceError::Kind::keyDamaged,
                PersistenceError::Kind::keyMissing, PersistenceError::Kind::keyFileUnreadable};
    }
};
// The general template is only declared, so a type that is put into ValuelessErrors without such a
// specialization fails to compile instead of being skipped.
template <>
struct AllKinds<AudioError> {
    static std::vector<AudioError::Kind> get()
    {
        using K = AudioError::Kind;
        return {K::microphonePermissionDenied,  K::microphoneNotFound, K::speechRecognitionPermissionDenied,
                K::microphoneRestricted,        K::speechRecognitionRestricted,
                K::speechRecognizerUnavailable, K::onDeviceRecognitionUnavailable,
                K::captureFailed,               K::recognitionFailed};
    }
};
// The same five kinds that have a row in screenGlanceCases(); a new kind has to go into both.
template <>
struct AllKinds<ScreenGlanceError> {
    static std::vector<ScreenGlanceError::Kind> get()
    {
        using K = ScreenGlanceError::Kind;
        return {K::permissionNeeded, K::needsRelaunch, K::captureFailed, K::noTextFound, K::hiddenByFullScreen};
    }
};

// Has no state of its own. It only gives the typed tests below a fixture, and each of them runs
// once per listed error type, which it sees as TypeParam.
template <typename E>
class ValuelessErrorTest : public ::testing::Test {};

using ValuelessErrors = ::testing::Types<PersistenceError, AudioError, ScreenGlanceError>;
// ProviderError is not in the list because its cases carry values, so a bare kind would not
// describe them; it has its own equality table above.
TYPED_TEST_SUITE(ValuelessErrorTest, ValuelessErrors);

TYPED_TEST(ValuelessErrorTest, EqualByCaseAndDistinctAcrossCases)
{
    const auto kinds = AllKinds<TypeParam>::get();
    for (auto x : kinds) {
        for (auto y : kinds) {
            // Each kind is compared with each other and with itself, so five kinds make 25 pairs.
            // The enumerators decide what the errors have to answer.
            EXPECT_EQ(TypeParam(x) == TypeParam(y), x == y);
            EXPECT_EQ(TypeParam(x) != TypeParam(y), x != y);
        }
        // The kind that went in must come out again, so no two kinds can be merged when the error
        // is built.
        EXPECT_EQ(TypeParam(x).kind(), x);
    }
}

TYPED_TEST(ValuelessErrorTest, EqualValuesHashAlike)
{
    for (auto kind : AllKinds<TypeParam>::get()) {
        // Two objects built separately are hashed, not one object twice, so a hash that depended
        // on the address would fail. Nothing is claimed about different kinds, because a hash may
        // give unequal values the same result.
        EXPECT_EQ(qHash(TypeParam(kind)), qHash(TypeParam(kind)));
        // QSet passes a seed of its own to qHash, so the seeded form has to agree as well. The 42
        // has no meaning beyond being the same on both sides.
        EXPECT_EQ(qHash(TypeParam(kind), 42), qHash(TypeParam(kind), 42));
        // std::unordered_set uses std::hash and not qHash, so this is a second hash that has to
        // keep the rule.
        EXPECT_EQ(std::hash<TypeParam>{}(TypeParam(kind)), std::hash<TypeParam>{}(TypeParam(kind)));
    }
}

TYPED_TEST(ValuelessErrorTest, WorksAsSetElement)
{
    const auto kinds = AllKinds<TypeParam>::get();
    QSet<TypeParam> qtSet;
    std::unordered_set<TypeParam> stdSet;
    // The second round inserts equal values again, and the sets must not grow: the six persistence
    // kinds make twelve inserts and leave six elements.
    for (int round = 0; round < 2; ++round) {
        for (auto kind : kinds) {
            qtSet.insert(TypeParam(kind));
            stdSet.insert(TypeParam(kind));
        }
    }
    // The size of a QSet is signed and that of a vector is not, hence the cast before comparing.
    EXPECT_EQ(static_cast<std::size_t>(qtSet.size()), kinds.size());
    EXPECT_EQ(stdSet.size(), kinds.size());
    for (auto kind : kinds) {
        // Looked up with newly built errors, so an element is found by its value and not because
        // it is the same object.
        EXPECT_TRUE(qtSet.contains(TypeParam(kind)));
        EXPECT_EQ(stdSet.count(TypeParam(kind)), 1u);
    }
}

// A store failure's cause and folder are part of its value.
TEST(PersistenceErrorTest, EqualAndHashedByCaseCauseAndFolder)
{
    using Cause = PersistenceError::Cause;
    const QString home = u"/home/u/.local/share/Zaravel"_s;
    // The second value is the one to compare with. The third differs from it only in the folder,
    // the fourth only in the cause and the fifth only in the case, so an equality that forgot one
    // of the three would take two entries for equal.
    const PersistenceError values[] = {
        PersistenceError::saveFailed(),
        PersistenceError::saveFailed(Cause::diskFull, home),
        PersistenceError::saveFailed(Cause::diskFull, u"/media/usb/Zaravel"_s),
        PersistenceError::saveFailed(Cause::noAccess, home),
        PersistenceError::storeUnavailable(Cause::diskFull, home),
    };
    QSet<PersistenceError> qtSet;
    std::unordered_set<PersistenceError> stdSet;
    for (const PersistenceError& a : values) {
        // No two entries of the array are equal, so the addresses give the expected answer: a and
        // b are equal only when they are the same element.
        for (const PersistenceError& b : values)
            EXPECT_EQ(a == b, &a == &b);
        // The copy lives at another address, which makes it the proof that equality and both
        // hashes follow the value.
        const PersistenceError copy = a;
        EXPECT_EQ(copy, a);
        EXPECT_EQ(qHash(copy, 7), qHash(a, 7));
        EXPECT_EQ(std::hash<PersistenceError>{}(copy), std::hash<PersistenceError>{}(a));
        qtSet.insert(a);
        qtSet.insert(copy);
        stdSet.insert(a);
        stdSet.insert(copy);
    }
    // Ten inserts leave five elements: each copy counted as already present, and none of the five
    // values swallowed another.
    EXPECT_EQ(qtSet.size(), qsizetype(std::size(values)));
    EXPECT_EQ(stdSet.size(), std::size(values));
    EXPECT_EQ(values[1].cause(), Cause::diskFull);
    EXPECT_EQ(values[1].folder(), home);
}

// A failed save or open never advises what deletes every conversation. (A damaged or missing data
// key names Delete All Local Data as the user's own choice to start over: no other way opens.)
TEST(PersistenceErrorTest, NoStoreFailureAdvisesDeletingEverything)
{
    using Cause = PersistenceError::Cause;
    // Three kinds remain after the skip; with four causes and two folders that makes 24 errors.
    // Among them are combinations without a catalogue row, such as a failed save whose cause is
    // damage, so their wording is checked here.
    for (const auto kind : AllKinds<PersistenceError>::get()) {
        // An unreadable key file belongs to the same group as a damaged or missing key: its
        // suggestion names Delete All Local Data too.
        if (kind == PersistenceError::Kind::keyDamaged || kind == PersistenceError::Kind::keyMissing ||
            kind == PersistenceError::Kind::keyFileUnreadable)
            continue;
        for (const Cause cause : {Cause::unknown, Cause::diskFull, Cause::noAccess, Cause::damaged}) {
            // Tried with and without a folder because some texts are worded differently when there
            // is no path to name.
            for (const QString& folder : {QString(), u"/home/u/.local/share/Zaravel"_s}) {
                const PersistenceError error(kind, cause, folder);
                for (const QString& text : {error.message(), error.suggestion().value_or(QString())})
                    EXPECT_FALSE(text.contains(u"Delete"_s)) << text.toStdString();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Associated values read back from the accessors the raising components and logs use.

TEST(ErrorCatalogueTest, AssociatedValuesReadBack)
{
    const ProviderError model = ProviderError::cloudModelInPrivateMode(u"m1"_s);
    EXPECT_EQ(model.kind(), ProviderError::Kind::cloudModelInPrivateMode);
    EXPECT_EQ(model.model(), u"m1"_s);
    // The model name has an accessor of its own and does not show up in text(), so a caller has to
    // ask for the right one.
    EXPECT_TRUE(model.text().isEmpty());

    const ProviderError status = ProviderError::privateCloudUnavailable(504);
    EXPECT_EQ(status.kind(), ProviderError::Kind::privateCloudUnavailable);
    EXPECT_EQ(status.statusCode(), 504);

    const ProviderError url = ProviderError::insecureBaseURL(u"http://x"_s);
    // The message for an insecure URL does not show the address, so this accessor is the way to
    // learn which one was refused.
    EXPECT_EQ(url.text(), u"http://x"_s);

    const DocumentError tooLarge = DocumentError::fileTooLarge(30, 20);
    EXPECT_EQ(tooLarge.kind(), DocumentError::Kind::fileTooLarge);
    // Size and limit differ, so mixing up the two arguments would show here. Both are plain byte
    // counts; rounding happens only in the message.
    EXPECT_EQ(tooLarge.sizeBytes(), 30);
    EXPECT_EQ(tooLarge.limitBytes(), 20);
    // Given and returned without a dot, which only the message adds.
    EXPECT_EQ(DocumentError::unsupportedType(u"key"_s).extension(), u"key"_s);

    const ShortcutError shortcut = ShortcutError::registrationFailed(u"glance"_s);
    EXPECT_EQ(shortcut.kind(), ShortcutError::Kind::registrationFailed);
    EXPECT_EQ(shortcut.name(), u"glance"_s);
}

}  // namespace
