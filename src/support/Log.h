#pragma once

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <concepts>
#include <string_view>
#include <type_traits>

// The application's loggers: one category per area of the application, all under the bundle
// identifier ("app.zaravel.Lumaret.app", "app.zaravel.Lumaret.ai-provider", ...).
//
// Every decision logs one sentence with its varying parts as arguments (%1, %2, ...). Numbers and
// flags are shown as they are. Text is private by default and appears as "<private>" unless private
// data was made visible for debugging; names, identifiers and paths that are needed to read the log
// later are wrapped in Log::pub(). Secrets are never logged, not even as private arguments.
namespace Log {

// A text argument that may be shown in the log.
struct Public {
    QString text;
};
inline Public pub(const QString& text) { return Public{text}; }
inline Public pub(QStringView text) { return Public{text.toString()}; }
inline Public pub(const char* text) { return Public{QString::fromUtf8(text)}; }

// `text` with its control characters written as escapes, so that outside text (a server's error
// message, a program's output) can never break a log line or forge one: line feed, carriage return
// and tab as \n, \r and \t; every other control character (C0, DEL, C1) and the line and paragraph
// separators U+2028 and U+2029 as \u followed by four hexadecimal digits. Every text argument of a
// log line goes through it.
QString escapedControls(QStringView text);

// Whether private arguments are written as they are. Off unless turned on in code for debugging.
void setPrivateDataVisible(bool visible);
bool privateDataVisible();

inline constexpr char16_t redacted[] = u"<private>";

namespace detail {
QString privateText(const QString& text);

inline QString argText(const Public& value) { return escapedControls(value.text); }
inline QString argText(const QString& value) { return privateText(value); }
inline QString argText(QStringView value) { return privateText(value.toString()); }
inline QString argText(const char* value) { return privateText(QString::fromUtf8(value)); }
inline QString argText(std::string_view value)
{
    return privateText(QString::fromUtf8(value.data(), qsizetype(value.size())));
}
inline QString argText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
QString argText(T value)
{
    return QString::number(value);
}
template <typename T>
    requires std::floating_point<T>
QString argText(T value)
{
    return QString::number(double(value));
}
template <typename T>
    requires std::is_enum_v<T>
QString argText(T value)
{
    return QString::number(qint64(value));
}

// Replaces %1 .. %9 with the arguments in one pass, so an argument's own text is never re-read
// as a placeholder.
QString substitute(QStringView format, const QString* args, qsizetype count);
}  // namespace detail

// Formats a log sentence; exposed for tests and for callers that build a line once.
template <typename... Args>
QString format(QStringView sentence, const Args&... args)
{
    const QString texts[sizeof...(Args) + 1] = {detail::argText(args)..., QString()};
    return detail::substitute(sentence, texts, qsizetype(sizeof...(Args)));
}

class Logger {
public:
    explicit Logger(std::string_view category);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const QLoggingCategory& category() const { return m_category; }
    // The category text without the subsystem ("app", "ai-provider", ...).
    QString name() const { return m_shortName; }

    // Routine decisions and outcomes.
    template <typename... Args>
    void info(QStringView sentence, const Args&... args) const
    {
        if (m_category.isInfoEnabled())
            write(QtInfoMsg, format(sentence, args...));
    }
    // A few state changes of the whole application (start, lock, unlock).
    template <typename... Args>
    void notice(QStringView sentence, const Args&... args) const
    {
        if (m_category.isInfoEnabled())
            write(QtInfoMsg, format(sentence, args...));
    }
    // Failures.
    template <typename... Args>
    void error(QStringView sentence, const Args&... args) const
    {
        if (m_category.isWarningEnabled())
            write(QtWarningMsg, format(sentence, args...));
    }
    // Broken invariants of the application itself.
    template <typename... Args>
    void fault(QStringView sentence, const Args&... args) const
    {
        if (m_category.isCriticalEnabled())
            write(QtCriticalMsg, format(sentence, args...));
    }
    template <typename... Args>
    void debug(QStringView sentence, const Args&... args) const
    {
        if (m_category.isDebugEnabled())
            write(QtDebugMsg, format(sentence, args...));
    }

private:
    void write(QtMsgType type, const QString& line) const;

    QByteArray m_fullName;  // must outlive m_category, which keeps a pointer to it
    QString m_shortName;
    QLoggingCategory m_category;
};

// Creates a logger for the bundle-identifier subsystem and `category`. Only the loggers below use it.
const Logger& makeLogger(std::string_view category);

const Logger& app();
const Logger& aiProvider();
const Logger& audio();
const Logger& documents();
const Logger& persistence();
const Logger& windowing();
const Logger& shortcuts();
const Logger& permissions();

}  // namespace Log
