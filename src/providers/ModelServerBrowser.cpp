#include "providers/ModelServerBrowser.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Log.h"
#include "support/Task.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <arpa/inet.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A name as the first words of a sentence ("the model app" -> "The model app").
QString startOfSentence(QString words)
{
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

// How long the probe waits for the other computer.
constexpr std::chrono::seconds probeTimeout{8};
// A model list is small; a larger answer is not read.
constexpr qint64 modelListLimit = 4LL * 1024 * 1024;

bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& entry) { return entry.isObject(); });
}

// A port as the user may type it: ASCII digits only, 0 to 65535.
std::optional<int> parsePort(QStringView text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int port = text.toInt();
    if (port > 65535)
        return std::nullopt;
    return port;
}

// An IPv6 literal as the host of a URL: in brackets, with a zone ("fe80::1%eth0") written as
// "%25eth0". None when the text is no IPv6 address.
std::optional<QString> ipv6Host(const QString& literal)
{
    const qsizetype percent = literal.indexOf(u'%');
    const QString address = percent < 0 ? literal : literal.left(percent);
    const QString zone = percent < 0 ? QString() : literal.mid(percent + 1);
    static const QRegularExpression zoneCharacters(u"^[A-Za-z0-9._-]+$"_s);
    if (percent >= 0 && !zoneCharacters.match(zone).hasMatch())
        return std::nullopt;
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) != 1 || address.contains(u'\0'))
        return std::nullopt;
    return u"["_s + address + (zone.isEmpty() ? QString() : u"%25"_s + zone) + u"]"_s;
}

QString trimmedBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString httpURL(const QString& host, int port)
{
    return u"http://"_s + host + u":"_s + QString::number(port) + u"/v1"_s;
}

}  // namespace

struct ModelServerBrowser::ProbeResult {
    bool badURL = false;
    std::optional<NetworkError::Kind> transferError;
    bool otherError = false;
    int statusCode = 0;
    QByteArray body;
};

ModelServerBrowser::ModelServerBrowser(std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent)
    , m_session(session ? std::move(session) : AppNetwork::session(EgressFeature::aiSetup))
    , m_appHint(ModelServerApps::messageName(ModelServerApp::other))
{
}

ModelServerBrowser::~ModelServerBrowser() = default;

void ModelServerBrowser::setAppHint(const QString& hint)
{
    if (m_appHint == hint)
        return;
    m_appHint = hint;
    Q_EMIT appHintChanged();
}

void ModelServerBrowser::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void ModelServerBrowser::setNeedsNetworkAccessHelp(bool needed)
{
    if (m_needsNetworkAccessHelp == needed)
        return;
    m_needsNetworkAccessHelp = needed;
    Q_EMIT needsNetworkAccessHelpChanged();
}

namespace {

// Letters (any script, with their marks), decimal digits and inner hyphens only.
bool isHostLabel(const QString& text)
{
    if (text.isEmpty() || text.startsWith(u'-') || text.endsWith(u'-'))
        return false;
    const QList<uint> characters = text.toUcs4();
    return std::all_of(characters.begin(), characters.end(), [](uint c) {
        return c == u'-' || QChar::isLetter(char32_t(c)) || QChar::isMark(char32_t(c))
               || QChar::category(char32_t(c)) == QChar::Number_DecimalDigit;
    });
}

}  // namespace

QString ModelServerBrowser::hostLabel(const QString& name)
{
    // Letters of any script are kept: multicast DNS carries host names in UTF-8 ("bürö-pc").
    static const QRegularExpression others(u"[^\\p{L}\\p{M}\\p{Nd}]+"_s);
    QString label = name.normalized(QString::NormalizationForm_C);
    label.remove(u'\'').remove(QChar(0x2019));
    label.replace(others, u"-"_s);
    qsizetype begin = 0;
    qsizetype end = label.size();
    while (begin < end && label.at(begin) == u'-')
        ++begin;
    while (end > begin && label.at(end - 1) == u'-')
        --end;
    return label.mid(begin, end - begin);
}

std::optional<QString> ModelServerBrowser::normalizedBaseURL(const QString& typed, ModelServerApp app)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;

    const QString lower = text.toLower();
    if (lower.startsWith(u"http://"_s) || lower.startsWith(u"https://"_s)) {
        while (text.endsWith(u'/'))
            text.chop(1);
        if (text.endsWith(u"/v1"_s))
            return text;
        return text + u"/v1"_s;
    }

    text.remove(u'/');
    const int defaultPort = ModelServerApps::defaultPort(app);

    // IPv6 literals: "[address]" or "[address]:port", or a bare address with the app's port. Their
    // colons are no port separators, and an address is never turned into a host label.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        const auto host = ipv6Host(text.mid(1, close - 1));
        if (!host)
            return std::nullopt;
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return httpURL(*host, defaultPort);
        const auto port = rest.startsWith(u':') ? parsePort(QStringView(rest).mid(1)) : std::nullopt;
        if (!port)
            return std::nullopt;
        return httpURL(*host, *port);
    }
    // Host names have no colons: two or more can only be an IPv6 address.
    if (text.count(u':') >= 2) {
        if (const auto host = ipv6Host(text))
            return httpURL(*host, defaultPort);
        return std::nullopt;
    }

    QString host = text;
    int port = defaultPort;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        if (const auto typedPort = parsePort(QStringView(text).mid(colon + 1))) {
            port = *typedPort;
            host = trimmedBlanks(text.left(colon));
        }
    }
    if (host.isEmpty())
        return std::nullopt;

    // A dotted name or IPv4 address is used as typed; one made only of punctuation names nothing.
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return httpURL(host, port);
    if (host.contains(u'.'))
        return hostLabel(host).isEmpty() ? std::nullopt : std::optional<QString>(httpURL(host, port));

    // A name typed as a host label already keeps every hyphen: the IDNA form of a name of other
    // letters ("xn--kche-pc-n2a") and names such as "my--pc" hold two in a row, which the label
    // rule would join into one, naming another computer.
    const QString composed = host.normalized(QString::NormalizationForm_C);
    const QString label = isHostLabel(composed) ? composed : hostLabel(host);
    if (label.isEmpty())
        return std::nullopt;
    return httpURL(label + u".local"_s, port);
}

QStringList ModelServerBrowser::modelNames(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();

    QStringList names;
    if (isArrayOfObjects(object.value(u"data"_s))) {
        for (const QJsonValue& entry : object.value(u"data"_s).toArray()) {
            const QJsonValue id = entry.toObject().value(u"id"_s);
            if (id.isString())
                names.append(id.toString());
        }
    } else if (isArrayOfObjects(object.value(u"models"_s))) {
        for (const QJsonValue& entry : object.value(u"models"_s).toArray()) {
            const QJsonValue name = entry.toObject().value(u"name"_s);
            if (name.isString())
                names.append(name.toString());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

quint64 ModelServerBrowser::probe(const QString& baseURL, Asked asked)
{
    const quint64 number = ++m_probeCount;
    setState(State::searching());
    setNeedsNetworkAccessHelp(false);

    // Only a plain http or https address of a named host is asked; anything else was not typed as
    // a computer's name or address.
    QUrl url(baseURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) {
        setState(State::failed(u"That doesn't look like a computer name or address."_s));
        Q_EMIT probeFinished(number, baseURL);
        return number;
    }
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"models"_s);

    Task::start(
        this,
        [session = m_session, url](std::stop_token stop) {
            ProbeResult result;
            HttpRequest request;
            request.url = url;
            request.timeout = probeTimeout;
            request.maxResponseBytes = modelListLimit;
            try {
                HttpResponse response = session->send(request, stop);
                result.statusCode = response.statusCode;
                result.body = std::move(response.body);
            } catch (const NetworkError& error) {
                result.transferError = error.kind();
            } catch (const CancelledError&) {
                throw;
            } catch (...) {
                result.otherError = true;
            }
            return result;
        },
        [this, number, baseURL, asked](TaskOutcome<ProbeResult> outcome) {
            if (!outcome.succeeded())
                return;
            finishProbe(outcome.value(), asked);
            Q_EMIT probeFinished(number, baseURL);
        });
    return number;
}

void ModelServerBrowser::finishProbe(const ProbeResult& result, Asked asked)
{
    if (result.transferError || result.otherError) {
        const auto kind = result.transferError.value_or(NetworkError::Kind::transferFailed);
        switch (kind) {
        case NetworkError::Kind::cannotConnectToHost:
            if (asked == Asked::addressInUse) {
                setState(State::failed(u"Couldn't connect to the model server at that address. Is it running?"_s));
                return;
            }
            setNeedsNetworkAccessHelp(true);
            setState(State::failed(u"Found that computer, but it's refusing connections. "_s + startOfSentence(m_appHint)
                                   + u" usually needs to be told to accept them from other computers. "
                                     u"See the setup steps below."_s));
            return;
        case NetworkError::Kind::cannotFindHost:
            setState(State::failed(u"Couldn't find a computer with that name on your network."_s));
            return;
        case NetworkError::Kind::cannotLookUpLocalNames:
            setState(State::failed(u"This computer can't look up “.local” names. Type that computer's address "
                                   u"instead, like 192.168.1.20."_s));
            return;
        case NetworkError::Kind::timedOut:
        case NetworkError::Kind::hostUnreachable:
            setState(State::failed(u"That computer didn't respond. Is it awake and on the same network?"_s));
            return;
        default:
            setState(State::failed(u"Couldn't reach that computer."_s));
            return;
        }
    }
    if (result.statusCode < 200 || result.statusCode > 299) {
        setState(State::failed(u"Reached that computer, but no model server answered. Is "_s + m_appHint
                               + u" running there?"_s));
        return;
    }
    QStringList models = modelNames(result.body);
    if (models.isEmpty()) {
        setState(State::failed(u"Connected, but that server has no models installed yet."_s));
        return;
    }
    const auto count = models.size();
    setState(State::found(std::move(models)));
    Log::aiProvider().info(u"Discovered %1 models on a model server", qint64(count));
}
