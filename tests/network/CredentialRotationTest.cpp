/*
 * Runs credential rotation against a loopback HTTP server, a port that refuses connections, a fake
 * keychain and a clock moved by hand. Building a rotation also builds a new identity over the same
 * keychain, so a second one in a test acts as a restart and knows only what the keychain kept. The
 * tests follow the pending record, "old:next", which is written before the request goes out, stays
 * through failures and is removed once the next credential is stored. They also check that the
 * search credential is replaced even where the hosted one has to stay.
 */
#include "network/CredentialRotation.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkLedger.h"

#include "support/Clock.h"
#include "support/LoopbackHttpServer.h"

#include "FakeIdentityKeychain.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::LoopbackHttpServer;
using Service = ServiceIdentity::Service;

namespace {

// The closing colon belongs to the label and separates it from the old credential in the signed
// text. Without it the settings no longer count as configured.
const QString kLabel = u"lumaret-test-exchange-labels:"_s;  // 29 characters
// Both credentials are 64 lower-case hexadecimal digits, the form a pending record must have to be
// reused.
const QString kOld = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
const QString kNext = u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"_s;
const QString kNonce = u"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"_s;
// Taken from the class under test, while the two account names below are spelled out, so renaming
// either of those accounts in the program makes tests fail here.
const QString kRecord = QString::fromUtf16(CredentialRotation::pendingRecordAccount);
const QString kHostedAccount = u"service-identity.hosted"_s;
const QString kSearchAccount = u"service-identity.search"_s;

// One exchange as the server saw it.
struct ReceivedExchange {
    std::string authorization;
    QJsonObject body;
};

// Answers every exchange with the status and body of the case. What it was sent is kept by the
// handler itself, before the response goes out, so the client never sees an answer before the
// request is on the list.
class ExchangeServer {
public:
    // The handler is registered before the server starts, so no request can arrive without it. It
    // copies the status, body and callback, but whatever the callback itself refers to must
    // outlive this object.
    explicit ExchangeServer(int status, std::string body = {}, std::function<void()> onRequest = {})
    {
        server.post("/v1/exchange", [this, status, body, onRequest](const httplib::Request& request,
                                                                     httplib::Response& response) {
            {
                // The lock covers only the list and is released before onRequest runs, so a
                // callback may call received() without blocking itself. A body that is not a JSON
                // object is kept as an empty object.
                const std::lock_guard lock(m_mutex);
                m_received.push_back({request.get_header_value("Authorization"),
                                      QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object()});
            }
            if (onRequest)
                onRequest();
            response.status = status;
            if (!body.empty())
                response.set_content(body, "application/json");
        });
        server.start();
    }
    // The handler uses the mutex and the list, which are declared after the server and therefore
    // destroyed before it. Stopping here ends its work while both still exist.
    ~ExchangeServer() { server.stop(); }

    // Returns a copy made under the lock, because the handler adds to the list from the server's
    // side while the test reads.
    std::vector<ReceivedExchange> received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Throws when fewer requests arrived than the index needs, so a missing request fails the test
    // instead of reading past the end.
    QJsonObject body(std::size_t index) const { return received().at(index).body; }

    LoopbackHttpServer server;

private:
    mutable std::mutex m_mutex;
    std::vector<ReceivedExchange> m_received;
};

// A loopback port that this test holds bound but never listens on: a connection to it is refused,
// and no other server can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port in the address is zero, so bind lets the system choose a free one and
        // getsockname writes that choice back into the same structure. ADD_FAILURE marks the test
        // as failed but does not leave the constructor.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    QString origin() const { return u"http://127.0.0.1:%1"_s.arg(m_port); }

private:
    int m_socket = -1;
    int m_port = 0;
};

class CredentialRotationTest : public ::testing::Test {
protected:
    // A rotation of a new run: a new identity over the same keychain.
    std::unique_ptr<CredentialRotation> rotation(const QString& origin, const QString& label = kLabel)
    {
        // Replaces the identity of the previous run, so a rotation built earlier must not be used
        // after this. The lambda keeps its own share of the keychain: a test that wants another
        // keychain has to assign it before calling rotation.
        identity = std::make_unique<ServiceIdentity>([keychain = keychain] { return keychain; });
        EgressSession::Options options;
        options.ledger = &ledger;
        options.clock = &clock;
        // The rotation works on the fixture's identity itself, which is why the tests can read the
        // switched credential from it afterwards.
        return std::make_unique<CredentialRotation>(
            *identity, AppNetwork::makeSession(EgressFeature::credentialExchange, {}, std::move(options)), clock,
            CredentialRotation::Settings{origin, label});
    }
    static QString origin(const ExchangeServer& exchange) { return exchange.server.baseUrl().toString(); }

    std::shared_ptr<FakeIdentityKeychain> keychain = std::make_shared<FakeIdentityKeychain>();
    std::unique_ptr<ServiceIdentity> identity;
    NetworkLedger ledger;
    // In seconds this is 1741338331. The 750 milliseconds are there to tell dropping from
    // rounding, which would give 1741338332.
    ManualClock clock{QDateTime(QDate(2025, 3, 7), QTime(9, 5, 31, 750), QTimeZone::utc())};
};

}  // namespace

// The signature is checked against a value computed once with the openssl command line, the key
// being the hexadecimal of the old credential's text:
//   KEY=$(printf '%s' "$OLD" | od -An -v -tx1 | tr -d ' \n')
//   printf '%s' "$LABEL$OLD:$NEXT:1741338331:$NONCE" | openssl dgst -sha256 -mac HMAC -macopt hexkey:$KEY
TEST_F(CredentialRotationTest, ExchangeRequestIsSignedWithTheOldCredential)
{
    // The origin ends in a slash on purpose: the address checked below must still have a single
    // slash before "v1".
    const auto rotate = rotation(u"https://api.relay.example/"_s);
    const std::optional<HttpRequest> request = rotate->makeExchangeRequest(kOld, kNext, clock.now(), kNonce);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, QUrl(u"https://api.relay.example/v1/exchange"_s));
    // The "zr_" prefix exists only in this header. The signed text and the pending record use the
    // bare credential.
    EXPECT_EQ(request->headers.value("Authorization"), "Bearer zr_" + kOld.toUtf8());
    EXPECT_EQ(request->headers.value("Content-Type"), "application/json");
    EXPECT_EQ(request->timeout, std::chrono::seconds(20));
    // The body is compact JSON, without the line breaks of an indented one.
    EXPECT_FALSE(request->body.contains('\n'));

    const QJsonObject body = QJsonDocument::fromJson(request->body).object();
    // QJsonObject returns its keys sorted, so comparing the whole list also shows that nothing
    // else is sent, the old credential included.
    EXPECT_EQ(body.keys(), (QStringList{u"next"_s, u"nonce"_s, u"sig"_s, u"ts"_s}));
    EXPECT_EQ(body.value(u"next"_s).toString(), kNext);
    EXPECT_EQ(body.value(u"nonce"_s).toString(), kNonce);
    // A JSON number, not a text; Qt reports whole numbers as doubles too.
    EXPECT_TRUE(body.value(u"ts"_s).isDouble());
    EXPECT_EQ(body.value(u"ts"_s).toInteger(), 1741338331);  // fractions of a second dropped
    EXPECT_EQ(body.value(u"sig"_s).toString(), u"be48e6d451e20da410b0e9ab4001505a1a5b0f21f1254d68c5f29cfce055790e"_s);
}

TEST_F(CredentialRotationTest, NoRequestWithoutAUsableOrigin)
{
    // In turn: nothing at all, a text without a scheme, a scheme that is not HTTP, and a scheme
    // without a host.
    for (const QString& origin : {u""_s, u"not a url"_s, u"ftp://api.relay.example"_s, u"https://"_s}) {
        SCOPED_TRACE(origin.toStdString());
        EXPECT_FALSE(rotation(origin)->makeExchangeRequest(kOld, kNext, clock.now(), kNonce));
    }
}

// Each status of the hosted service, from a loopback server.
TEST_F(CredentialRotationTest, ExchangeResultOfEachStatus)
{
    using Result = CredentialRotation::ExchangeResult;
    struct Case {
        int status;
        std::string body;
        Result expected;
    };
    // A 409 passes its reason on only if it is a text, so 7 gives a conflict without one. 429 and
    // 503 mean unavailable whatever the body says, and "down" is dropped. The other refusals show
    // the text at error.message; a message elsewhere, of another type or in a body that is not
    // JSON gives the general sentence.
    const Case cases[] = {
        {200, "", Result::accepted()},
        {409, R"({"reason":"already moved"})", Result::conflict(u"already moved"_s)},
        {409, R"({"reason":7})", Result::conflict(std::nullopt)},
        {429, "", Result::unavailable()},
        {503, R"({"error":{"message":"down"}})", Result::unavailable()},
        {500, R"({"error":{"message":"The relay is being updated."}})",
         Result::failed(u"The relay is being updated."_s)},
        {500, R"({"message":"top-level only"})", Result::failed(CredentialRotation::refusedSentence())},
        {400, R"({"error":{"message":5}})", Result::failed(CredentialRotation::refusedSentence())},
        {401, "not json", Result::failed(CredentialRotation::refusedSentence())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        ExchangeServer exchange(c.status, c.body);
        EXPECT_EQ(rotation(origin(exchange))->exchangeCredential(kOld, kNext), c.expected);
        ASSERT_EQ(exchange.received().size(), 1u);
        // exchangeCredential makes the nonce itself; here only its length can be checked.
        EXPECT_EQ(exchange.body(0).value(u"nonce"_s).toString().size(), 64);
    }

    // Nothing listens: a transfer error.
    const RefusingPort refusing;
    EXPECT_EQ(rotation(refusing.origin())->exchangeCredential(kOld, kNext), Result::unavailable());

    // A request that cannot be built is a failure with its own sentence, not an unavailable
    // service, since trying again would not help.
    EXPECT_EQ(rotation(u"https://"_s)->exchangeCredential(kOld, kNext),
              Result::failed(u"Lumaret couldn't build the request."_s));

    ASSERT_FALSE(ledger.snapshot().entries.isEmpty());
    EXPECT_EQ(ledger.snapshot().entries.first().feature, EgressFeature::credentialExchange);
}

TEST_F(CredentialRotationTest, AnAcceptedExchangeSwitchesToTheNextCredential)
{
    // The callback below writes from the server's side while the test reads, so both take this
    // lock. The two variables are declared before the server and so outlive it.
    std::mutex mutex;
    std::optional<QString> recordWhileSending;
    // Looks into the keychain while the request is being answered, which shows that the record was
    // stored before anything was sent. Checking afterwards would prove nothing, as a successful
    // rotation removes it.
    ExchangeServer exchange(200, {}, [&] {
        const std::lock_guard lock(mutex);
        recordWhileSending = keychain->stored(kRecord);
    });

    const auto rotate = rotation(origin(exchange));
    // Read before rotating, since afterwards the identity returns the new values.
    const QString old = identity->credential(Service::hosted);
    const QString oldSearch = identity->credential(Service::search);

    // No sentence means there is nothing to tell the user: everything was replaced.
    EXPECT_EQ(rotate->rotateServiceCredentials(), std::nullopt);

    ASSERT_EQ(exchange.received().size(), 1u);
    EXPECT_EQ(exchange.received().front().authorization, ("Bearer zr_" + old).toStdString());
    const QString next = exchange.body(0).value(u"next"_s).toString();
    {
        const std::lock_guard lock(mutex);
        ASSERT_TRUE(recordWhileSending);
        EXPECT_EQ(*recordWhileSending, old + u':' + next);
    }

    // The next credential has to be both in use and stored; if it were only in memory, a restart
    // would bring back the old one.
    EXPECT_EQ(identity->credential(Service::hosted), next);
    EXPECT_EQ(keychain->stored(kHostedAccount), next);
    EXPECT_EQ(keychain->stored(kRecord), std::nullopt);
    // The search credential changes without an exchange of its own: the server received a single
    // request.
    EXPECT_NE(identity->credential(Service::search), oldSearch);
    EXPECT_EQ(keychain->stored(kSearchAccount), identity->credential(Service::search));
}

// A lost connection keeps the old credential and the record; the next run sends the same "next"
// with a new nonce, time and signature.
TEST_F(CredentialRotationTest, AFailedExchangeIsRepeatedWithTheSameNextCredentialAfterARestart)
{
    QString old;
    {
        // The block ends the first rotation before a later call replaces the identity it works on.
        const RefusingPort refusing;
        const auto first = rotation(refusing.origin());
        old = identity->credential(Service::hosted);
        EXPECT_EQ(first->rotateServiceCredentials(), CredentialRotation::unavailableSentence());
        EXPECT_EQ(identity->credential(Service::hosted), old);
    }
    const std::optional<QString> record = keychain->stored(kRecord);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->startsWith(old + u':'));
    // Skips the old credential and the colon after it, leaving the next one.
    const QString next = record->mid(old.size() + 1);

    // A busy service, then a success, each in a new run and at a later time.
    ExchangeServer busy(503);
    clock.advance(std::chrono::seconds(90));
    EXPECT_EQ(rotation(origin(busy))->rotateServiceCredentials(), CredentialRotation::unavailableSentence());
    // The record must be identical, not merely present, because the following run has to offer the
    // same next credential.
    EXPECT_EQ(keychain->stored(kRecord), record);

    ExchangeServer accepting(200);
    clock.advance(std::chrono::seconds(90));
    EXPECT_EQ(rotation(origin(accepting))->rotateServiceCredentials(), std::nullopt);

    // The refused connection left no request to look at, so the busy server's request is compared
    // with the accepted one.
    const QJsonObject before = busy.body(0);
    const QJsonObject after = accepting.body(0);
    EXPECT_EQ(before.value(u"next"_s).toString(), next);
    EXPECT_EQ(after.value(u"next"_s).toString(), next);
    EXPECT_NE(after.value(u"nonce"_s), before.value(u"nonce"_s));
    // The clock moved 90 seconds twice, but only the second step lies between these two requests.
    EXPECT_EQ(after.value(u"ts"_s).toInteger(), before.value(u"ts"_s).toInteger() + 90);
    EXPECT_NE(after.value(u"sig"_s), before.value(u"sig"_s));
    EXPECT_EQ(identity->credential(Service::hosted), next);
    EXPECT_EQ(keychain->stored(kRecord), std::nullopt);
}

TEST_F(CredentialRotationTest, PendingRecordIsReusedOnlyWhenItMatches)
{
    struct Case {
        const char* name;
        QString record;
        bool reused;
    };
    const QString upper = kNext.toUpper();
    // A record is reused only if its first part is the credential in use and the rest is exactly
    // 64 lower-case hexadecimal digits. With the further colon, the rest after the first one is
    // ":fedc…", 65 characters, so it is refused too.
    const Case cases[] = {
        {"matching record", kOld + u':' + kNext, true},
        {"upper-case next", kOld + u':' + upper, false},
        {"63 characters", kOld + u':' + kNext.left(63), false},
        {"another old credential", kNext + u':' + kNext, false},
        {"no separator", kOld + kNext, false},
        {"empty old part", u':' + kNext, false},
        {"a further colon", kOld + u"::"_s + kNext, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value comes first and the account second.
        keychain->put(c.record, kRecord);
        const std::optional<QString> next = rotation(u"https://api.relay.example"_s)->pendingHostedRotation(kOld);
        ASSERT_TRUE(next);
        if (c.reused) {
            EXPECT_EQ(*next, kNext);
            EXPECT_EQ(keychain->stored(kRecord), c.record);
        } else {
            // A record that does not match is not an error: a new next credential is made, and it
            // must already be stored in the record's place when the call returns, ready to be
            // sent.
            EXPECT_NE(*next, kNext);
            EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(*next).hasMatch());
            EXPECT_EQ(keychain->stored(kRecord), kOld + u':' + *next);
        }
    }
}

// The sentence of each outcome; the old hosted credential and the record stay, the search credential
// is replaced all the same.
TEST_F(CredentialRotationTest, SentencesWhenTheHostedIdIsLeftAlone)
{
    struct Case {
        int status;
        std::string body;
        QString sentence;
    };
    // The reason sent with the 409 does not appear in the sentence, which is fixed. In the last
    // case "error" is a text and not an object, so there is no message to show and the general
    // sentence is used.
    const Case cases[] = {
        {409, R"({"reason":"moved on another Mac"})",
         u"This computer's id for our relay has already been replaced somewhere else, so it was left alone. Everything "
         u"else was replaced."_s},
        {429, "", CredentialRotation::unavailableSentence()},
        {500, R"({"error":{"message":"The relay is being updated."}})", u"The relay is being updated."_s},
        {500, R"({"error":"plain"})", CredentialRotation::refusedSentence()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ExchangeServer exchange(c.status, c.body);
        // The cases share one keychain, so the hosted credential and the record left by one case
        // are what the next one starts from.
        const auto rotate = rotation(origin(exchange));
        const QString old = identity->credential(Service::hosted);
        const QString oldSearch = identity->credential(Service::search);
        EXPECT_EQ(rotate->rotateServiceCredentials(), c.sentence);
        EXPECT_EQ(identity->credential(Service::hosted), old);
        // A missing record becomes an empty text, which fails the check instead of breaking the
        // test.
        EXPECT_TRUE(keychain->stored(kRecord).value_or(QString()).startsWith(old + u':'));
        EXPECT_NE(identity->credential(Service::search), oldSearch);
    }
}

TEST_F(CredentialRotationTest, AnAcceptedExchangeTheKeychainCannotKeep)
{
    ExchangeServer exchange(200);
    const auto rotate = rotation(origin(exchange));
    const QString old = identity->credential(Service::hosted);
    // Comes after the old credential was read, and blocks only the hosted account; the pending
    // record can still be written, so the exchange does go out.
    keychain->refuseWritesTo(kHostedAccount);

    EXPECT_EQ(rotate->rotateServiceCredentials(),
              u"Lumaret couldn't save the new id for our relay to your keyring, so the old one is still in use. "
              u"Everything else was replaced. Try again in a moment."_s);
    EXPECT_EQ(identity->credential(Service::hosted), old);
    const QString next = exchange.body(0).value(u"next"_s).toString();
    // The service has already accepted this next credential, and the record is what keeps it.
    // Removing the record here would leave the following run with nothing to repeat the exchange
    // with.
    EXPECT_EQ(keychain->stored(kRecord), old + u':' + next);
}

// Without a record that can be kept, nothing is sent: an accepted exchange whose next credential
// was lost would strand the hosted account.
TEST_F(CredentialRotationTest, NothingIsSentWhenThePendingRecordCannotBeKept)
{
    for (const bool refuseRead : {false, true}) {
        SCOPED_TRACE(refuseRead);
        // A new keychain for each pass, so the refusal to read does not add to the refusal to
        // write. It is assigned before rotation, which takes the keychain as it is at that moment.
        keychain = std::make_shared<FakeIdentityKeychain>();
        if (refuseRead)
            keychain->refuseReadsOf(kRecord);
        else
            keychain->refuseWritesTo(kRecord);
        // The server would accept an exchange, so an empty list shows that none was attempted, not
        // that one was refused.
        ExchangeServer exchange(200);
        const auto rotate = rotation(origin(exchange));
        const QString old = identity->credential(Service::hosted);
        EXPECT_EQ(rotate->rotateServiceCredentials(), CredentialRotation::keychainSentence());
        EXPECT_TRUE(exchange.received().empty());
        EXPECT_EQ(identity->credential(Service::hosted), old);
    }
}

TEST_F(CredentialRotationTest, WithoutConfiguredSettingsOnlyTheHostedIdIsLeftAlone)
{
    // In turn: no origin, no label, and the label without its closing colon, 28 characters instead
    // of 29.
    const CredentialRotation::Settings unconfigured[] = {
        {u""_s, kLabel},
        {u"https://api.relay.example"_s, u""_s},
        {u"https://api.relay.example"_s, kLabel.chopped(1)},
    };
    for (const auto& settings : unconfigured) {
        SCOPED_TRACE(settings.exchangeLabel.toStdString());
        EXPECT_FALSE(settings.isConfigured());
        const auto rotate = rotation(settings.apiOrigin, settings.exchangeLabel);
        const QString old = identity->credential(Service::hosted);
        const QString oldSearch = identity->credential(Service::search);
        EXPECT_EQ(rotate->rotateServiceCredentials(),
                  u"Lumaret isn't set up to reach our relay in this build, so the id for our relay was left alone. "
                  u"Everything else was replaced."_s);
        EXPECT_EQ(identity->credential(Service::hosted), old);
        EXPECT_NE(identity->credential(Service::search), oldSearch);
        // No record either: without an exchange to repeat there is nothing pending.
        EXPECT_EQ(keychain->stored(kRecord), std::nullopt);
    }
    // The ledger covers all three passes, so not even an attempt at a connection was recorded.
    EXPECT_TRUE(ledger.snapshot().entries.isEmpty());
}
