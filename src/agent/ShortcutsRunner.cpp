/*
 * Lists and runs Shortcuts through the ShortcutsCommand it is given. runShortcut() takes a fresh
 * listing, finds the requested name by its normalizedName() form, puts any input into a private
 * file and runs the Shortcut under its listed name. Both listing and running go through
 * runCommand(), which turns an outcome into output text or a DesktopActionError. The input file
 * lives only as long as the run.
 */
#include "agent/ShortcutsRunner.h"

#include "agent/DesktopActionError.h"
#include "platform/shortcuts/ShortcutsCommand.h"
#include "platform/shortcuts/ShortcutsFolder.h"
#include "support/TextLimits.h"
#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype returnedOutputLimit = 500;
constexpr qsizetype loggedOutputLimit = 200;


// The tab and the Unicode space separators; line breaks are not blanks.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedOfBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Writes `text` to a new file only the user can read, failing rather than reusing a file that is
// already there.
bool writePrivateFile(const QString& path, const QString& text)
{
    // O_EXCL makes the call fail when the path exists, even as a symbolic link. O_CLOEXEC keeps
    // the descriptor from being inherited by programs this process executes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or no progress, ends the loop with `written`
    // short.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // close() stands first so that the descriptor is closed after a short write too. Its result
    // counts because a write error may show up only then.
    return ::close(fd) == 0 && written == bytes.size();
}

QString defaultInputFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

}  // namespace

ShortcutsRunner::ShortcutsRunner(std::shared_ptr<ShortcutsCommand> command, QString inputFolder)
    : m_command(std::move(command)), m_inputFolder(inputFolder.isEmpty() ? defaultInputFolder() : std::move(inputFolder))
{
}

bool ShortcutsRunner::hasCommand() const { return m_command && m_command->isExecutable(); }

// `shortcutName` tells the two uses apart: with a name, failures become errors about that
// Shortcut; without one the call is a listing, and failures are logged and reported as
// shortcutsUnavailable.
QString ShortcutsRunner::runCommand(const QStringList& arguments, std::chrono::milliseconds timeLimit,
                                    const std::optional<QString>& shortcutName, std::stop_token token)
{
    if (!hasCommand())
        throw DesktopActionError::shortcutsUnavailable();
    ShortcutsCommand::Outcome outcome;
    try {
        outcome = m_command->run(arguments, timeLimit, std::move(token));
    } catch (const ShortcutsCommand::StartError& error) {
        throw DesktopActionError::shortcutsUnavailable(error.description());
    }
    const QString output = QString::fromUtf8(outcome.output);
    // A command that exits cleanly succeeded, even when it was asked to stop just before.
    if (outcome.exitStatus == 0)
        return output;
    if (outcome.stoppedAtTimeLimit) {
        if (shortcutName)
            throw DesktopActionError::shortcutTimedOut(*shortcutName);
        Log::app().error(u"shortcuts list timed out after %1s"_s,
                         Log::pub(QString::number(double(timeLimit.count()) / 1000.0, 'f', 6)));
        throw DesktopActionError::shortcutsUnavailable();
    }
    if (shortcutName)
        throw DesktopActionError::shortcutFailed();
    Log::app().error(u"shortcuts list failed (%1): %2"_s, outcome.exitStatus,
                     Log::pub(TextLimits::firstCharacters(output, loggedOutputLimit)));
    throw DesktopActionError::shortcutsUnavailable(output);
}

QStringList ShortcutsRunner::listShortcuts(std::stop_token token)
{
    const QString output = runCommand({u"list"_s}, listingTimeLimit, std::nullopt, std::move(token));
    QStringList names;
    // Read by the rule the command names its Shortcuts by, so that every name listed here runs.
    for (const QString& piece : output.split(u'\n', Qt::SkipEmptyParts)) {
        // Pieces that yield no name are left out of the list.
        if (const std::optional<QString> name = ShortcutsFolder::shortcutName(piece))
            names.append(*name);
    }
    return names;
}

QString ShortcutsRunner::runShortcut(const QString& name, const std::optional<QString>& input, std::stop_token token)
{
    const QString requested = name.trimmed();
    // A blank name fails before any command is started.
    if (requested.isEmpty())
        throw DesktopActionError::shortcutNotFound(name, {});

    // The token is copied here because the run below needs it again.
    const QStringList names = listShortcuts(token);
    const QString wanted = normalizedName(requested);
    // When several listed names normalise alike, the first in the listing is taken.
    const auto match = std::find_if(names.begin(), names.end(),
                                    [&](const QString& listed) { return normalizedName(listed) == wanted; });
    if (match == names.end())
        throw DesktopActionError::shortcutNotFound(requested, names);
    // The listed spelling goes to the command, not the requested one: a request for "cafe" runs
    // "Café".
    const QString matched = *match;

    QStringList arguments{u"run"_s, matched};
    QString inputPath;
    // Missing and empty input are treated alike: no file is written and no --input-path is passed.
    if (input && !input->isEmpty()) {
        // A new UUID for each run keeps paths apart, which the exclusive create in
        // writePrivateFile() depends on.
        inputPath = QDir(m_inputFolder)
                        .filePath(u"zaravel-shortcut-input-"_s +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".txt"_s);
        // A file that cannot be written still goes by its path: the command then fails to read it.
        if (!writePrivateFile(inputPath, *input))
            Log::app().error(u"The Shortcut's input file could not be written"_s);
        arguments << u"--input-path"_s << inputPath;
    }

    QString output;
    try {
        output = runCommand(arguments, runTimeLimit, matched, std::move(token));
    } catch (...) {
        // The file is removed on failure as well as on success, so the user's input does not stay
        // on disk after a timeout or cancellation.
        if (!inputPath.isEmpty())
            QFile::remove(inputPath);
        throw;
    }
    if (!inputPath.isEmpty())
        QFile::remove(inputPath);

    Log::app().info(u"Ran a Shortcut on the user's behalf"_s);
    // Output of nothing but white space counts as none and gets the shorter message.
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return u"Ran the “"_s + matched + u"” shortcut."_s;
    return u"Ran the “"_s + matched + u"” shortcut. It returned: "_s + TextLimits::firstCharacters(trimmed, returnedOutputLimit);
}

// Builds a key for comparison only; both the request and the listed names go through it. "Café’s "
// and "cafe's" both give "cafe's".
QString ShortcutsRunner::normalizedName(const QString& name)
{
    QString text = name;
    // The typographic apostrophe U+2019 and the modifier letter U+02BC become the plain one, so
    // either matches a typed '.
    text.replace(QChar(0x2019), u'\'');
    text.replace(QChar(0x02BC), u'\'');
    // Full-width and half-width forms become their ordinary characters. Other compatibility forms
    // (ligatures, circled or superscript digits) are different names and stay as they are.
    QString widthFolded;
    widthFolded.reserve(text.size());
    for (const char32_t code : QStringView(text).toUcs4()) {
        // Only characters tagged wide or narrow are replaced: the full-width "Ａ" becomes "A",
        // while "²" has another tag and stays.
        const QChar::Decomposition tag = QChar::decompositionTag(code);
        if (tag == QChar::Wide || tag == QChar::Narrow)
            widthFolded += QChar::decomposition(code);
        else
            widthFolded += QString::fromUcs4(&code, 1);
    }
    // Canonical decomposition splits accents off their letters; the accents are then dropped and the
    // case folded.
    const QString decomposed = widthFolded.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t code = decomposed.at(i).unicode();
        qsizetype length = 1;
        // A character beyond U+FFFF takes two UTF-16 units. They are joined so that its category
        // is looked up as a whole and both units are kept or dropped together.
        if (decomposed.at(i).isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            length = 2;
        }
        if (QChar::category(code) != QChar::Mark_NonSpacing)
            folded += QStringView(decomposed).mid(i, length);
        // Skips the second unit of a pair; the loop's own step covers the first.
        i += length - 1;
    }
    // Recomposes what the decomposition split and the loop did not drop, such as Hangul syllables.
    return trimmedOfBlanks(folded.toCaseFolded()).normalized(QString::NormalizationForm_C);
}
