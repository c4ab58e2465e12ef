/*
 * Turns a sentence and its arguments into one log line and hands it to Qt under the logger's
 * category. Private text is masked or escaped by privateText before substitute places it in the
 * sentence, and Logger::write then emits the finished line. The area functions at the end each
 * keep a reference obtained from makeLogger, which holds one Logger per category name for the
 * whole process.
 */
#include "support/Log.h"

#include "support/Constants.h"

#include <QtCore/QMessageLogger>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace Log {

namespace {
std::atomic<bool> g_privateVisible{false};
}

QString escapedControls(QStringView text)
{
    const auto isEscaped = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    // Text without control characters, the usual case, is returned without being rebuilt character
    // by character.
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return isEscaped(c.unicode()); }))
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!isEscaped(code)) {
            out += c;
        } else if (code == u'\n') {
            out += u"\\n";
        } else if (code == u'\r') {
            out += u"\\r";
        } else if (code == u'\t') {
            out += u"\\t";
        } else {
            out += QStringLiteral("\\u") + QString::number(code, 16).rightJustified(4, u'0').toUpper();
        }
    }
    return out;
}

void setPrivateDataVisible(bool visible) { g_privateVisible.store(visible, std::memory_order_relaxed); }
bool privateDataVisible() { return g_privateVisible.load(std::memory_order_relaxed); }

namespace detail {

// The flag is read when the line is formatted, so a change affects later lines. Text that is made
// visible is still escaped.
QString privateText(const QString& text)
{
    return privateDataVisible() ? escapedControls(text) : QString::fromUtf16(redacted);
}

QString substitute(QStringView format, const QString* args, qsizetype count)
{
    QString out;
    out.reserve(format.size() + 16 * count);
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            const QChar next = format[i + 1];
            if (next >= u'1' && next <= u'9') {
                const qsizetype index = next.unicode() - u'1';
                // A placeholder without an argument stays in the line as written. One digit is
                // read, so "%10" is argument 1 followed by "0". Given "%2" and "5", "%1 of %2"
                // becomes "%2 of 5", as inserted text is not scanned again.
                if (index < count) {
                    out += args[index];
                    ++i;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

}  // namespace detail

// Members are built in the order the class declares them, so m_fullName exists before m_category
// takes its pointer. QtInfoMsg leaves debug messages off by default.
Logger::Logger(std::string_view category)
    : m_fullName(QByteArray(Constants::bundleIdentifierUtf8) + '.' +
                 QByteArray(category.data(), qsizetype(category.size()))),
      m_shortName(QString::fromUtf8(category.data(), qsizetype(category.size()))),
      m_category(m_fullName.constData(), QtInfoMsg)
{
}

void Logger::write(QtMsgType type, const QString& line) const
{
    const QMessageLogger logger(nullptr, 0, nullptr, m_category.categoryName());
    switch (type) {
    case QtDebugMsg:
        // The line goes in as an argument to "%s", never as the format itself, so a percent sign
        // in it is not read as a printf directive.
        logger.debug("%s", qUtf8Printable(line));
        break;
    case QtInfoMsg:
        logger.info("%s", qUtf8Printable(line));
        break;
    case QtWarningMsg:
        logger.warning("%s", qUtf8Printable(line));
        break;
    case QtCriticalMsg:
    // Fatal is written as critical, because Qt's fatal call would end the process.
    case QtFatalMsg:
        logger.critical("%s", qUtf8Printable(line));
        break;
    }
}

const Logger& makeLogger(std::string_view category)
{
    // Loggers live for the whole process; a deque never moves its elements.
    static std::mutex mutex;
    static std::deque<Logger> loggers;
    // Held over both the search and the insertion, so two threads asking for the same new category
    // get one logger. The returned reference stays valid after the lock is released, since no
    // logger is removed.
    const std::lock_guard lock(mutex);
    for (const Logger& logger : loggers) {
        if (logger.name() == QString::fromUtf8(category.data(), qsizetype(category.size())))
            return logger;
    }
    return loggers.emplace_back(category);
}

// The static runs makeLogger on the first call; later calls skip its lock and search. The
// functions below work the same way.
const Logger& app() { static const Logger& l = makeLogger("app"); return l; }
const Logger& aiProvider() { static const Logger& l = makeLogger("ai-provider"); return l; }
const Logger& audio() { static const Logger& l = makeLogger("audio"); return l; }
const Logger& documents() { static const Logger& l = makeLogger("documents"); return l; }
const Logger& persistence() { static const Logger& l = makeLogger("persistence"); return l; }
const Logger& windowing() { static const Logger& l = makeLogger("windowing"); return l; }
const Logger& shortcuts() { static const Logger& l = makeLogger("shortcuts"); return l; }
const Logger& permissions() { static const Logger& l = makeLogger("permissions"); return l; }

}  // namespace Log
