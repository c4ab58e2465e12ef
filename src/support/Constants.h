#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

// Process-wide values that several subsystems read. None of them changes while the application runs.
namespace Constants {

// The name the user reads.
inline constexpr char16_t displayName[] = u"Lumaret";
// The product word used for folders, files, log lines and the maker.
inline constexpr char16_t productWord[] = u"Zaravel";
// The program file's name (the application's executable target), as process lists, `ss -p` and
// nethogs show it.
inline constexpr char16_t programName[] = u"Lumaret";
// Keychain service, log subsystem and the folder named after the application.
inline constexpr char16_t bundleIdentifier[] = u"app.zaravel.Lumaret";
inline constexpr char bundleIdentifierUtf8[] = "app.zaravel.Lumaret";

// Lower-case file extensions, without dots, that the document importer accepts.
const QSet<QString>& supportedDocumentExtensions();

// True when `fileName`'s extension, compared in lower case, is a supported document type.
bool isSupportedDocument(const QString& fileName);

// The system prompt used whenever the user has no custom instructions. One line, no trailing newline.
const QString& defaultSystemPrompt();

// True inside a test program. The flag is set in code by the test program's main function; the
// shipping program has no environment switch that turns it on.
bool isRunningUnitTests();
void setRunningUnitTests(bool running);

}  // namespace Constants
