/*
 * Turns what the user typed into a report and sends it, by HTTPS POST when an endpoint is usable
 * and otherwise as a mailto link. send() checks and shortens the text, then picks the route with
 * hasEndpoint(). Both routes end in finish(), which settles the observable state before it calls
 * back. The readable text and the JSON body are built from the same detail lines and the same
 * redaction, so a new detail added there reaches both. The details are fixed when the service is
 * constructed, not read anew for each report.
 */
#include "system/BugReportService.h"

#include "network/EgressSession.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/Task.h"
#include "support/TextLimits.h"
#include "system/ReportText.h"

#include <NetworkBuildSettings.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QSysInfo>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

const QString tooShort = u"Please describe the problem first."_s;
const QString sendFailed = u"Couldn't send right now. Please try again, or email us."_s;

QString orUnknown(const QString& value)
{
    return value.isEmpty() ? u"?"_s : value;
}

// The description as it goes out: trimmed of white space and line breaks, home paths replaced.
QString preparedMessage(const QString& message, const BugReportService::Details& details)
{
    return BugReportService::redactHomePaths(message.trimmed(), details.homeFolder);
}

// The keys here serve both as line labels and as JSON member names. An empty contact adds no entry
// at all, and a given one goes out as typed, without the home path redaction.
QList<std::pair<QString, QString>> detailLines(const QString& contact, const BugReportService::Details& details)
{
    QList<std::pair<QString, QString>> lines{{u"appVersion"_s, orUnknown(details.appVersion)},
                                             {u"build"_s, orUnknown(details.build)},
                                             {u"os"_s, details.os},
                                             {u"locale"_s, details.locale}};
    if (!contact.isEmpty())
        lines.append({u"contact"_s, contact});
    return lines;
}

}  // namespace

BugReportService::Details BugReportService::Details::current()
{
    Details details;
    // The build number is the part after the last "+" of the version ("1.2.0+45"), when there is one.
    const QString version = QCoreApplication::applicationVersion();
    // In "1.2.0+45" the plus is at index 5: left(5) gives "1.2.0" and mid(6) gives "45". Without a
    // plus the index is -1, the whole text is the version, and the empty build is later written as
    // "?".
    const qsizetype plus = version.lastIndexOf(u'+');
    details.appVersion = plus < 0 ? version : version.left(plus);
    details.build = plus < 0 ? QString() : version.mid(plus + 1);
    // The system's name and version only: no host name, no kernel build.
    details.os = QSysInfo::prettyProductName();
    details.locale = QLocale().name();
    details.homeFolder = QDir::homePath();
    return details;
}

BugReportService::Options BugReportService::Options::configured()
{
    Options options;
    const QString origin = QString::fromUtf16(NetworkBuildSettings::feedbackServiceOrigin);
    // An empty origin must leave the endpoint empty: setting the path on it would make a URL that
    // no longer counts as empty.
    if (!origin.isEmpty()) {
        QUrl endpoint(origin);
        endpoint.setPath(u"/v1/report"_s);
        options.endpoint = endpoint;
    }
    options.supportAddress = QString::fromUtf16(NetworkBuildSettings::supportMailAddress);
    return options;
}

QString BugReportService::notConfiguredText()
{
    return u"This build sends no reports: it has no address to send them to. Save the report as a file or copy it, "
           u"and attach it to an email of your own."_s;
}

bool BugReportService::hasEndpoint() const
{
    const QUrl& endpoint = m_options.endpoint;
    // An endpoint with another scheme, such as http, is treated as if there were none, and reports
    // go by mail.
    return m_session && !endpoint.isEmpty() && endpoint.isValid() && endpoint.scheme() == u"https"_s;
}

bool BugReportService::isConfigured() const
{
    return hasEndpoint() || !m_options.supportAddress.isEmpty();
}

// Default options name neither an endpoint nor a support address, so a service made this way
// reports isConfigured() as false. Pass Options::configured() to use the build's addresses.
BugReportService::BugReportService(std::shared_ptr<EgressSession> session, QObject* parent)
    : BugReportService(std::move(session), Options{}, parent)
{
}

// m_details is read from m_options, not from the moved-from parameter. This relies on the header
// declaring m_options before m_details, since members are initialised in declaration order.
BugReportService::BugReportService(std::shared_ptr<EgressSession> session, Options options, QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_options(std::move(options)),
      m_details(m_options.details ? *m_options.details : Details::current())
{
}

BugReportService::~BugReportService() = default;

// These strings go out as the "category" value of the posted JSON, and categoryFromRaw() reads
// them back, so changing one changes the format.
QString BugReportService::toRaw(Category category)
{
    switch (category) {
    case Category::broken:
        return u"broken"_s;
    case Category::confusing:
        return u"confusing"_s;
    case Category::suggestion:
        return u"suggestion"_s;
    case Category::other:
        return u"other"_s;
    }
    return u"other"_s;
}

std::optional<BugReportService::Category> BugReportService::categoryFromRaw(const QString& raw)
{
    // Searches by toRaw(), so a new category is recognised only once it is also in allCategories.
    // The comparison is case-sensitive.
    for (Category category : allCategories) {
        if (toRaw(category) == raw)
            return category;
    }
    return std::nullopt;
}

QString BugReportService::title(Category category)
{
    switch (category) {
    case Category::broken:
        return u"Something's broken"_s;
    case Category::confusing:
        return u"Something's confusing"_s;
    case Category::suggestion:
        return u"I have a suggestion"_s;
    case Category::other:
        return u"Other"_s;
    }
    return u"Other"_s;
}

QString BugReportService::redactHomePaths(const QString& text, const QString& homeFolder)
{
    return ReportText::redactHomeFolders(text, homeFolder);
}

QString BugReportService::reportText(Category category, const QString& message, const QString& contact) const
{
    return reportText(category, message, contact, m_details);
}

QString BugReportService::reportText(Category category, const QString& message, const QString& contact,
                                     const Details& details)
{
    // The result reads "[Other]", an empty line, the description, an empty line, "Details:" and
    // then lines such as "locale: de_DE", with no line feed at the end.
    QStringList lines{u"["_s + title(category) + u"]"_s, QString(), preparedMessage(message, details), QString(),
                      u"Details:"_s};
    for (const auto& [key, value] : detailLines(contact, details))
        lines.append(key + u": "_s + value);
    return lines.join(u'\n');
}

QByteArray BugReportService::reportJSON(Category category, const QString& message, const QString& contact,
                                        const Details& details)
{
    QJsonObject object;
    for (const auto& [key, value] : detailLines(contact, details))
        object.insert(key, value);
    object.insert(u"category"_s, toRaw(category));
    // Cut after redaction, because replacing paths can change the length and the limit applies to
    // the text as posted.
    object.insert(u"message"_s, TextLimits::firstCharacters(preparedMessage(message, details), maximumMessageLength));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void BugReportService::send(Category category, const QString& message, const QString& contact,
                            std::function<void(bool)> done)
{
    const QString trimmed = message.trimmed();
    // Counted after trimming: "  bug " leaves 3 characters and is refused, while "crash" has 5 and
    // passes. A refusal calls `done` before send() returns and never turns isSending on.
    if (TextLimits::characterCount(trimmed) < 5) {
        setLastError(tooShort);
        if (done)
            done(false);
        return;
    }
    setLastError(std::nullopt);
    setSending(true);
    // Shortened before the route is chosen, because reportText() does not shorten and the mail
    // would otherwise carry the full description.
    const QString shortened = TextLimits::firstCharacters(trimmed, maximumMessageLength);

    const QUrl& endpoint = m_options.endpoint;
    if (!hasEndpoint()) {
        // This route finishes before send() returns. True means only that the link was opened;
        // whether the user then sends the mail is not known here.
        const bool opened = sendByMail(category, shortened, contact);
        const QString address = m_options.supportAddress;
        finish(opened,
               opened ? std::nullopt
                      : std::optional<QString>(
                            address.isEmpty() ? notConfiguredText()
                                              : u"Couldn't open your mail app. Email "_s + address + u" directly."_s),
               done);
        return;
    }

    HttpRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.timeout = std::chrono::seconds(20);
    request.headers.set("Content-Type", "application/json");
    request.body = reportJSON(category, shortened, contact, m_details);
    // 65536 bytes are ample, as only the status code of the answer is used.
    request.maxResponseBytes = 64 * 1024;
    // The job holds its own reference to the session and a copy of the request, so it touches no
    // member of this object while it runs off the main thread.
    std::shared_ptr<EgressSession> session = m_session;
    Task::start(
        this, [session, request](std::stop_token stop) { return session->send(request, stop).statusCode; },
        [this, done](TaskOutcome<int> outcome) {
            // succeeded() comes first, so value() is read only when there is a status. 204 counts
            // as sent; 302 and 500 do not, and like a network failure they show the general
            // sentence.
            const bool sent = outcome.succeeded() && outcome.value() >= 200 && outcome.value() <= 299;
            if (!sent)
                Log::app().error(u"Bug report not sent"_s);
            finish(sent, sent ? std::nullopt : std::optional<QString>(sendFailed), done);
        });
}

bool BugReportService::sendByMail(Category category, const QString& message, const QString& contact)
{
    // False here and false from a failed opening look alike to send(), which looks at the address
    // itself to choose the error text.
    if (m_options.supportAddress.isEmpty())
        return false;
    QUrl link;
    link.setScheme(u"mailto"_s);
    link.setPath(m_options.supportAddress);
    QUrlQuery query;
    query.addQueryItem(u"subject"_s, QString::fromUtf16(Constants::displayName) + u" bug report: "_s + title(category));
    query.addQueryItem(u"body"_s, reportText(category, message, contact, m_details));
    link.setQuery(query);
    if (!link.isValid())
        return false;
    return m_options.openURL ? m_options.openURL(link) : QDesktopServices::openUrl(link);
}

void BugReportService::finish(bool sent, std::optional<QString> error, const std::function<void(bool)>& done)
{
    // didSend stays true once set; a later failure does not take it back, and a second success
    // emits nothing.
    if (sent && !m_didSend) {
        m_didSend = true;
        Q_EMIT didSendChanged(true);
    }
    setLastError(std::move(error));
    setSending(false);
    // Called last, so the callback already sees the final error and isSending as false, and may
    // start another send.
    if (done)
        done(sent);
}

void BugReportService::setSending(bool sending)
{
    if (m_isSending == sending)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value.
    m_isSending = sending;
    Q_EMIT isSendingChanged(sending);
}

void BugReportService::setLastError(std::optional<QString> error)
{
    // Two refusals for a short text in a row signal once. A repeated sending failure signals
    // again, because send() clears the error in between.
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}
