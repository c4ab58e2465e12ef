#include "ListTestSupport.h"
#include "TestGpuEvidence.h"
#include "TestQuote.h"
#include "TestSealing.h"
#include "TestSignedList.h"

#include "app/KeychainError.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "privatecloud/VeniceAttestationService.h"
#include "privatecloud/VeniceMeasurementLists.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainThread.h"
#include "support/Task.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

using namespace Qt::StringLiterals;
using Service = VeniceAttestationService;
using Verified = VeniceAttestationVerifier::Verified;
using VerifierFailure = VeniceAttestationVerifier::Failure;
using DecodeError = VeniceAttestationDocument::DecodeError;
using Refusal = VeniceMeasurementAllowlist::Refusal;
using Stack = VeniceMeasurementAllowlist::Stack;
using Source = VeniceMeasurementAllowlist::Source;
using RefreshTask = VeniceMeasurementLists::RefreshTask;

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in the namespace
// of the type they print. Moved into the unnamed namespace below, they would no longer be found.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
static void PrintTo(const VeniceAttestationService::Failure& failure, std::ostream* out) { *out << failure.what(); }
static void PrintTo(const VeniceAttestationDocument::DecodeError& error, std::ostream* out) { *out << error.what(); }
namespace VeniceAttestationVerifier {
// Failure belongs to the verifier's namespace, so its printer has to be declared there too.
static void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.describe().toStdString(); }
}  // namespace VeniceAttestationVerifier

namespace {

// A private-cloud model name, as the signed list allows them.
const QString model = u"e2ee-qwen2.5-7b"_s;
const QString base = u"https://relay.example/v1"_s;
// Compared with the captured log as a whole line. Its count is how the tests tell a proof checked
// twice from one checked once.
const QString recheckLine =
    u"Venice proof refused as an unknown server; a newer signed list arrived, checking once more"_s;
// The configuration text is this prefix, a host label and the suffix. Lists record the length and
// hash of the two outer parts, so the label between them can differ from server to server.
const QByteArray composePrefix = "services:\n  relay:\n    hostname: ";
const QByteArray composeSuffix = "\n    image: relay@sha256:0123\n";
// Twenty bytes, sent as the forty lowercase hex digits the document decoder requires.
const QByteArray instanceID(20, '\x5a');

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// Reads back the nonce the service put in the address, so the relay can answer a random one. A
// nonce that was not hex would come back altered, as fromHex skips other characters.
QByteArray nonceOf(const QUrl& url)
{
    return QByteArray::fromHex(QUrlQuery(url).queryItemValue(u"nonce"_s).toLatin1());
}

// How a document departs from the one a listed, honest server sends.
struct DocumentChanges {
    std::optional<QString> model = std::nullopt;      // the model the server says it serves
    std::optional<QByteArray> echoed = std::nullopt;  // the nonce it echoes
    QByteArray hostLabel = "node-1";     // the middle of its configuration text
    bool withConfiguration = true;       // whether it sends the configuration text at all
    bool configurationIDMatches = true;  // whether the quote's MRCONFIGID is that of the text
};

// A private-cloud server made in the test: its sealing key, the quote and GPU evidence it answers
// a nonce with, and the stacks, signed-list entries and pins under which its proofs verify.
class TestServer {
public:
    // The address is the last 20 bytes of the Keccak-256 hash of the public key without its first
    // byte. It is computed from m_key, which must therefore stay declared before m_address:
    // members are initialised in the order of their declaration.
    TestServer()
        : m_key(TestSealing::generate()),
          m_address(TestSealing::keccak256(m_key.publicKey.mid(1)).right(20)),
          m_gpuChain(TestGpuEvidence::gpuChain())
    {
    }

    const QByteArray& publicKey() const { return m_key.publicKey; }
    const QByteArray& address() const { return m_address; }

    VeniceAttestationVerifier::Pins pins() const
    {
        // The GPU root pin comes from this server's own chain, so a service given these pins must
        // be paired with the same TestServer object.
        VeniceAttestationVerifier::Pins pins;
        pins.quote = {TestQuote::Signers::shared().pck.rootPin(), TestQuote::expectedMRSigner(), 2};
        pins.nvidiaRootSha256 = m_gpuChain.rootPin();
        return pins;
    }

    static QList<VeniceBootEvent> bootEvents(bool withMarker = false)
    {
        // The optional third event is for an allowlist that expects a different boot. document()
        // replays the plain two, so a stack listed with the marker cannot match its RTMR3.
        QList<VeniceBootEvent> events{{u"compose-hash"_s, std::nullopt}, {u"instance-id"_s, std::nullopt}};
        if (withMarker)
            events.append({u"marker"_s, u"ff"_s});
        return events;
    }

    // Describes the accepted text by its outer parts. Passing another prefix gives a configuration
    // that this server's text does not fit, while the suffix still does.
    static VeniceReviewedConfiguration reviewed(const QByteArray& prefix = composePrefix)
    {
        VeniceReviewedConfiguration configuration;
        configuration.id = u"config.node"_s;
        configuration.label = u"Relay node"_s;
        configuration.prefixLength = prefix.size();
        configuration.prefixSHA256 = VeniceReviewedConfiguration::sha256Hex(prefix);
        configuration.suffixLength = composeSuffix.size();
        configuration.suffixSHA256 = VeniceReviewedConfiguration::sha256Hex(composeSuffix);
        return configuration;
    }

    // The stack this server runs, as a built-in list names it.
    static Stack stack()
    {
        // The four measurements are taken from a default TestQuote::Fields. document() starts from
        // the same defaults and leaves these registers alone, which is why the quote and the list
        // agree.
        Stack stack;
        stack.label = u"Test stack"_s;
        stack.mrtd = hex(TestQuote::Fields().mrtd);
        stack.rtmr0 = hex(TestQuote::Fields().rtmr0);
        stack.rtmr1 = hex(TestQuote::Fields().rtmr1);
        stack.rtmr2 = hex(TestQuote::Fields().rtmr2);
        stack.configurations = {reviewed()};
        stack.bootEvents = bootEvents();
        stack.requiresGPUEvidence = true;
        return stack;
    }

    static VeniceMeasurementAllowlist allowlistOf(const Stack& stack)
    {
        VeniceMeasurementAllowlist list;
        list.stacks.insert(model, {stack});
        return list;
    }

    // The signed-list entry naming this server's stack for the model.
    static QJsonObject signedEntry()
    {
        const VeniceReviewedConfiguration configuration = reviewed();
        // Starts from a valid entry and replaces the measurements and the configuration. The boot
        // events stay as they are: the default entry already has the same two names without
        // payloads.
        QJsonObject entry = TestSignedList::entry(u"config.node.signed"_s, model);
        entry.insert(u"mrtd"_s, stack().mrtd);
        entry.insert(u"rtmr0"_s, stack().rtmr0);
        entry.insert(u"rtmr1"_s, stack().rtmr1);
        entry.insert(u"rtmr2"_s, stack().rtmr2);
        entry.insert(u"configuration"_s, QJsonObject{{u"label"_s, configuration.label},
                                                      {u"prefixLength"_s, qint64(configuration.prefixLength)},
                                                      {u"prefixSHA256"_s, configuration.prefixSHA256},
                                                      {u"suffixLength"_s, qint64(configuration.suffixLength)},
                                                      {u"suffixSHA256"_s, configuration.suffixSHA256}});
        return entry;
    }

    // The document this server answers `nonce` with.
    QByteArray document(const QByteArray& nonce, const DocumentChanges& changes = {}) const
    {
        const QByteArray text = composePrefix + changes.hostLabel + composeSuffix;
        TestQuote::Fields fields;
        // With a 32-byte nonce this is 20 + 12 + 32 = 64 bytes. It ties the key's address and the
        // asked nonce to the signed quote. The real nonce is used even when the document echoes
        // another one, so that change shows in the echoed field alone.
        fields.reportData = m_address + QByteArray(12, '\0') + nonce;
        // When the identifiers should differ, the register is made from another text while the
        // document still sends the usual one. The quote stays properly signed, and only the
        // comparison with the text fails.
        fields.mrconfigid = VeniceReviewedConfiguration::expectedMRConfigID(
            changes.configurationIDMatches ? QByteArrayView(text) : QByteArrayView("another text"));
        TDXQuote::TDReport report;
        report.mrconfigid = fields.mrconfigid;
        // RTMR3 depends on the compose hash, which is read back from MRCONFIGID, so that register
        // must be filled in first. The replay thus agrees with the quote even when the sent text
        // does not, and the hash mismatch stays the one fault.
        fields.rtmr3 = VeniceBootEvent::replay(bootEvents(), report.composeHash().value(), instanceID).value();

        QJsonObject info{{u"instance_id"_s, hex(instanceID)}};
        if (changes.withConfiguration)
            info.insert(u"tcb_info"_s, QJsonObject{{u"app_compose"_s, QString::fromUtf8(text)}});
        // The GPU evidence is made for the asked nonce as well, whatever the document echoes.
        const QJsonObject evidence =
            TestGpuEvidence::evidence(nonce, {TestGpuEvidence::goodItem(m_gpuChain, nonce)});
        const QJsonObject object{
            {u"model"_s, changes.model.value_or(model)},
            {u"verified"_s, true},
            {u"nonce"_s, hex(changes.echoed.value_or(nonce))},
            {u"intel_quote"_s, hex(TestQuote::build(fields).bytes)},
            {u"signing_key"_s, hex(m_key.publicKey)},
            {u"signing_address"_s, hex(m_address)},
            {u"nvidia_payload"_s, TestGpuEvidence::text(evidence)},
            {u"tee_provider"_s, u"TDX"_s},
            {u"info"_s, info},
        };
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

private:
    TestSealing::KeyPair m_key;
    QByteArray m_address;
    TestPki::Chain m_gpuChain;
};

// The relay's attestation endpoint as the service's replacement fetch sees it. Answers with the
// server's document for the asked nonce unless told otherwise; records every URL. Called on the
// worker thread.
class AttestationRelay {
public:
    using Answer = std::function<QByteArray(const QByteArray& nonce)>;

    // The default answer keeps a reference to the server, so the server must outlive the relay.
    // The fixture ensures this by declaring m_server first.
    explicit AttestationRelay(const TestServer& server)
        : m_answer([&server](const QByteArray& nonce) { return server.document(nonce); })
    {
    }
    void answer(Answer answer)
    {
        // The main thread swaps the answer while a worker may be fetching, hence the lock.
        const std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    QList<QUrl> urls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_urls;
    }
    Service::Fetch fetch()
    {
        // The function keeps a pointer to this relay, so the relay must outlive the services that
        // hold it. The stop token is ignored: a fetch here ends when its answer returns or throws.
        return [this](const QUrl& url, std::stop_token) {
            Answer answer;
            {
                const std::lock_guard lock(m_mutex);
                // Recorded before the answer is made, so a fetch that throws is counted too, and a
                // test can see that the request has been sent.
                m_urls.append(url);
                answer = m_answer;
            }
            // Called on a copy after the lock is released, so a slow answer does not block urls()
            // on the main thread.
            return answer(nonceOf(url));
        };
    }

private:
    mutable std::mutex m_mutex;
    Answer m_answer;
    QList<QUrl> m_urls;
};

// What a call on the worker gave: the record, or the error it threw.
struct Outcome {
    std::optional<Verified> verified;
    std::exception_ptr error;

    // Rethrows the stored exception and catches it as E, by value of the copy returned. No error
    // and an error of another type both give nullopt, so a comparison with an expected failure
    // fails in either case.
    template <typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Runs `verify` on a worker thread while the main thread serves its events, as in a chat turn.
Outcome onWorker(const std::function<Verified()>& verify)
{
    // The worker writes into this local by reference, so the join below has to come before the
    // return. A bare join would also stop the main thread from serving the events that a waiting
    // call depends on.
    Outcome outcome;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            outcome.verified = verify();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Set after the outcome is written, whether the call returned or threw, so the loop below
        // ends in both cases.
        done = true;
    });
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return done.load(); }));
    worker.join();
    return outcome;
}

// A record with just enough in it to be recognised and aged. It has not passed verification and
// goes straight into the cache through setCache.
Verified cachedRecord(const QString& forModel, const QDateTime& verifiedAt)
{
    Verified record;
    record.model = forModel;
    record.nonce = QByteArray(32, '\x07');
    record.verifiedAt = verifiedAt;
    return record;
}

class VeniceAttestationServiceTest : public ::testing::Test {
protected:
    // The data lock is global state, so it is cleared for the tests that follow. Held list fetches
    // must be released before waiting, or a worker stuck in one would keep the running count above
    // zero.
    ~VeniceAttestationServiceTest() override
    {
        LocalDataVault::setDataLocked(false);
        m_lists.release();
        // No refresh worker may outlive the relay it asks.
        TestSupport::processEventsUntil([] { return Task::runningCount() == 0; });
    }

    std::unique_ptr<VeniceMeasurementLists> makeManager(const VeniceMeasurementAllowlist& bundled = {})
    {
        // Each manager made here uses the same folder and keychains, so a second one in the same
        // test starts from what the first one saved. The fixture's signer supplies the one
        // accepted public key.
        return std::make_unique<VeniceMeasurementLists>(
            base, VeniceMeasurementListStore(m_folder.path(), VeniceMeasurementListStore::defaultName(), &m_dataKeys),
            VeniceMeasurementAnchorStore(&m_keychain), bundled, QList<QByteArray>{m_signer.publicKey()}, nullptr,
            m_lists.fetch());
    }
    std::unique_ptr<Service> makeService(VeniceMeasurementLists* lists,
                                         const VeniceMeasurementAllowlist& fixed = TestServer::allowlistOf(TestServer::stack()))
    {
        // The session is null because the replacement fetch takes its place. The default fixed
        // list names the test server; when a manager is passed, the manager's list decides
        // instead.
        auto service = std::make_unique<Service>(base, fixed, lists, nullptr, &m_clock);
        service->setFetch(m_relay.fetch());
        service->setPins(m_server.pins());
        return service;
    }
    // A signed list of `version` with `entries`, as its bytes.
    QByteArray listBytes(qint64 version, const QJsonArray& entries)
    {
        // Keeps the dates and the other fields of the valid list and replaces the entries alone,
        // so an empty array gives a valid list that names no server.
        QJsonObject list = TestSignedList::list(version);
        list.insert(u"entries"_s, entries);
        return TestSignedList::bytes(list);
    }
    void publish(qint64 version, const QJsonArray& entries)
    {
        // The bytes are made once and used for both the list and its signature.
        const QByteArray list = listBytes(version, entries);
        m_lists.publish(list, m_signer.signatureFile(list));
    }
    // The manager's saved state: a list of `version` naming another server, last fetched
    // `secondsAgo` before now.
    void saveState(qint64 version, qint64 secondsAgo)
    {
        // Written through the same store and key the manager reads with, so the next makeManager
        // finds it as its own earlier state. Call this before the manager is used. ASSERT_TRUE
        // leaves this helper only; the calling test goes on.
        const QByteArray list = listBytes(version, {TestSignedList::entry()});
        const VeniceMeasurementListStore store(m_folder.path(), VeniceMeasurementListStore::defaultName(), &m_dataKeys);
        ASSERT_TRUE(store.save({list, m_signer.signatureFile(list), m_clock.now().addSecs(-secondsAgo)}));
    }
    Outcome verify(Service& service, std::stop_token stop = {})
    {
        // Capturing the arguments by reference is sound because onWorker joins its thread before
        // it returns.
        return onWorker([&] { return service.verify(model, stop); });
    }

    ManualClock m_clock;
    TestServer m_server;
    AttestationRelay m_relay{m_server};
    ListTest::Relay m_lists;
    TestSignedList::SigningKey m_signer = TestSignedList::SigningKey::generate();
    TestSupport::TemporaryFolder m_folder;
    // Two separate keychains: this one holds the key for the saved list, the other the anchor.
    // Making m_keychain fail therefore breaks the anchor and leaves the saved list readable.
    InMemoryKeychainService m_dataKeys;
    InMemoryKeychainService m_keychain;
};

// ---- The attestation address

TEST(VeniceAttestationServiceURLTest, TheAddressNamesTheModelAndTheNonceUnderTheBasePath)
{
    QByteArray nonce;
    // Gives the bytes 0xe0 to 0xff, all above 0x7f, so a conversion that mishandled signed
    // characters would show in the 64 digits.
    for (int i = 0; i < 32; ++i)
        nonce.append(char(0xe0 + i % 32));
    const QString nonceHex = hex(nonce);
    ASSERT_EQ(nonceHex.size(), 64);
    const QString plainModel = u"qwen2.5:7b"_s;

    // The cases cover surrounding white space, a trailing slash, a base without a path and one
    // with a port and a longer path. The last model name carries characters with a meaning in a
    // query, and they must arrive percent-encoded inside one item.
    const struct {
        QString base;
        QString model;
        QString expected;
    } cases[] = {
        {u"https://relay.example/v1"_s, plainModel, u"https://relay.example/v1/attestation?model=qwen2.5:7b&nonce="_s + nonceHex},
        {u" \n\thttps://relay.example/v1/ \r\n"_s, plainModel,
         u"https://relay.example/v1/attestation?model=qwen2.5:7b&nonce="_s + nonceHex},
        {u"https://relay.example"_s, plainModel, u"https://relay.example/attestation?model=qwen2.5:7b&nonce="_s + nonceHex},
        {u"http://127.0.0.1:8080/api/v1"_s, plainModel,
         u"http://127.0.0.1:8080/api/v1/attestation?model=qwen2.5:7b&nonce="_s + nonceHex},
        // A query the base had is replaced, not extended.
        {u"https://relay.example/v1?model=other&debug=1"_s, plainModel,
         u"https://relay.example/v1/attestation?model=qwen2.5:7b&nonce="_s + nonceHex},
        // A model name can neither add a query item nor end the query.
        {base, u"a&nonce=00+b c#d=é"_s,
         u"https://relay.example/v1/attestation?model=a%26nonce%3D00%2Bb%20c%23d%3D%C3%A9&nonce="_s + nonceHex},
    };
    for (const auto& c : cases) {
        const QUrl url = Service::attestationURL(c.base, c.model, nonce);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected) << c.base.toStdString();
        const QUrlQuery query(url);
        // The text above shows what is sent; this shows what a server reads from it. Exactly two
        // items must come back, with the model name whole, even for the name that contains
        // "&nonce=00".
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
                  (QList<std::pair<QString, QString>>{{u"model"_s, c.model}, {u"nonce"_s, nonceHex}}))
            << c.base.toStdString();
    }
}

TEST(VeniceAttestationServiceURLTest, ABaseWithoutAHostIsNoEndpoint)
{
    for (const QString& bad : {u""_s, u"   "_s, u"relay.example/v1"_s, u"/v1"_s, u"https://"_s, u"https:///v1"_s,
                               u"https://relay example/v1"_s}) {
        try {
            Service::attestationURL(bad, model, QByteArray(32, '\x01'));
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const Service::Failure& failure) {
            EXPECT_EQ(failure, Service::Failure::badEndpoint()) << bad.toStdString();
        }
    }
}

// ---- The cache

TEST_F(VeniceAttestationServiceTest, ACachedProofIsFreshForLessThanThirtyMinutes)
{
    struct Case {
        qint64 ageSeconds;  // negative: verified after now (the clock went back)
        bool fetched;
    };
    // 1799 seconds is one second short of thirty minutes and is answered from the cache; 1800 is
    // exactly thirty and is fetched anew. A record dated ten minutes ahead still counts as fresh.
    for (const Case& c : {Case{1799, false}, Case{1800, true}, Case{7200, true}, Case{-600, false}, Case{0, false}}) {
        const auto service = makeService(nullptr);
        const Verified record = cachedRecord(model, m_clock.now().addSecs(-c.ageSeconds));
        service->setCache({{model, record}});
        // "[]" is not a JSON object, so a fetch ends in notJSON. That error tells a fetched answer
        // from a cached one without building a real document.
        m_relay.answer([](const QByteArray&) { return QByteArray("[]"); });
        // The relay serves the whole loop and its list keeps growing, so each case counts from
        // here.
        const qsizetype before = m_relay.urls().size();
        const LogCapture log;

        const Outcome outcome = verify(*service);
        EXPECT_EQ(m_relay.urls().size() - before, c.fetched ? 1 : 0) << c.ageSeconds;
        if (c.fetched) {
            EXPECT_EQ(outcome.errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON)) << c.ageSeconds;
            // The old proof is gone whatever the fetch brought.
            EXPECT_TRUE(service->cache().isEmpty()) << c.ageSeconds;
        } else {
            EXPECT_EQ(outcome.verified, record) << c.ageSeconds;
            EXPECT_TRUE(log.lines().isEmpty()) << c.ageSeconds;
        }
    }
}

TEST_F(VeniceAttestationServiceTest, EveryFetchAsksWithAFreshRandomNonceUnlessOneIsMade)
{
    const auto service = makeService(nullptr);
    m_relay.answer([](const QByteArray&) { return QByteArray("[]"); });
    // Both calls fail in decoding and leave nothing in the cache, so the second has to fetch again
    // and needs a nonce of its own.
    verify(*service);
    verify(*service);
    const QList<QUrl> urls = m_relay.urls();
    ASSERT_EQ(urls.size(), 2);
    for (const QUrl& url : urls) {
        const QString nonceHex = QUrlQuery(url).queryItemValue(u"nonce"_s);
        EXPECT_EQ(nonceHex.size(), 64);
        EXPECT_FALSE(containsNonLowercaseHex(nonceHex)) << nonceHex.toStdString();
    }
    EXPECT_NE(nonceOf(urls[0]), nonceOf(urls[1]));

    // A made nonce is sent as it is, whatever its length.
    service->setMakeNonce([] { return QByteArray::fromHex("00ff10"); });
    // Three bytes are enough here: the body is refused before a nonce would be compared. The
    // leading 00 shows that zero bytes survive the way into the address.
    verify(*service);
    EXPECT_EQ(QUrlQuery(m_relay.urls().last()).queryItemValue(u"nonce"_s), u"00ff10"_s);
}

TEST_F(VeniceAttestationServiceTest, ForgetDropsOneModelsProofOnly)
{
    const auto service = makeService(nullptr);
    const Verified other = cachedRecord(u"other-model"_s, m_clock.now());
    service->setCache({{model, cachedRecord(model, m_clock.now())}, {u"other-model"_s, other}});
    m_relay.answer([](const QByteArray&) { return QByteArray("[]"); });

    // After this the first model needs a fetch, which takes the count to 1. The other model is
    // then answered from the cache, and the count stays at 1.
    service->forget(model);
    EXPECT_EQ(service->cache(), (QMap<QString, Verified>{{u"other-model"_s, other}}));
    EXPECT_EQ(verify(*service).errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON));
    EXPECT_EQ(m_relay.urls().size(), 1);
    EXPECT_EQ(onWorker([&] { return service->verify(u"other-model"_s); }).verified, other);
    EXPECT_EQ(m_relay.urls().size(), 1);
}

// ---- Fetching the document

TEST_F(VeniceAttestationServiceTest, ABodyThatIsNoJSONObjectOrAFailedFetchEndsTheCall)
{
    const auto service = makeService(nullptr);
    // An empty body, arrays, a string, null and a JSON text that breaks off all end as notJSON,
    // the same error for each.
    for (const QByteArray& body : {QByteArray(), QByteArray("[]"), QByteArray("[{\"model\":1}]"), QByteArray("\"text\""),
                                   QByteArray("{\"model\":"), QByteArray("null")}) {
        m_relay.answer([body](const QByteArray&) { return body; });
        EXPECT_EQ(verify(*service).errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON)) << body.constData();
    }

    // The replacement fetch's own errors pass on unchanged.
    m_relay.answer([](const QByteArray&) -> QByteArray { throw Service::Failure::http(502); });
    EXPECT_EQ(verify(*service).errorAs<Service::Failure>(), Service::Failure::http(502));
    // An exception type the service does not define must reach the caller with its type and text
    // intact.
    m_relay.answer([](const QByteArray&) -> QByteArray { throw std::out_of_range("relay gone"); });
    const Outcome outcome = verify(*service);
    ASSERT_TRUE(outcome.errorAs<std::out_of_range>());
    EXPECT_STREQ(outcome.errorAs<std::out_of_range>()->what(), "relay gone");
}

TEST_F(VeniceAttestationServiceTest, ABaseWithoutAHostFailsBeforeAnythingIsSent)
{
    // Trimming the spaces does not help: what is left still has no host.
    Service service(u"  relay.example/v1 "_s, {}, nullptr, nullptr, &m_clock);
    service.setFetch(m_relay.fetch());
    // The record is an hour old, so it is past its thirty minutes. The empty cache at the end
    // shows that a stale proof is dropped even when no request can be made.
    service.setCache({{model, cachedRecord(model, m_clock.now().addSecs(-3600))}});
    EXPECT_EQ(onWorker([&] { return service.verify(model); }).errorAs<Service::Failure>(), Service::Failure::badEndpoint());
    EXPECT_TRUE(m_relay.urls().isEmpty());
    EXPECT_TRUE(service.cache().isEmpty());
}

class VeniceAttestationServiceNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler runs on the server's thread, so the reply and the recorded targets are
        // shared with the test under m_mutex.
        m_server.get("/v1/attestation", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(m_mutex);
            m_targets.push_back(request.target);
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
        m_server.start();
        EgressSession::Options options;
        options.clock = &m_clock;
        m_session = std::make_shared<EgressSession>(EgressFeature::aiModel, SensitiveDataSet{}, options);
    }
    // The server must stop before the members are destroyed. The mutex and the vector its handler
    // uses are declared after it, and so are destroyed before it.
    void TearDown() override { m_server.stop(); }

    void answer(int status, std::string body)
    {
        const std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    std::vector<std::string> targets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_targets;
    }

    ManualClock m_clock;
    TestSupport::LoopbackHttpServer m_server;
    std::shared_ptr<EgressSession> m_session;
    mutable std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
    std::vector<std::string> m_targets;
};

TEST_F(VeniceAttestationServiceNetworkTest, TheRequestAsksForJSONAndAStatusOutsideSuccessFails)
{
    // No replacement fetch is set here, so the request goes through the real session to the
    // loopback server. The base has a space before it and a line break after it, which must not
    // reach the address.
    Service service(u" "_s + m_server.baseUrl().toString() + u"/v1\n"_s, {}, nullptr, m_session, &m_clock);
    // A fixed nonce makes the request target predictable.
    service.setMakeNonce([] { return QByteArray(32, '\xab'); });

    // For 404 and 500 the status decides and the body is not decoded. The 203 case ends in notJSON
    // and not in a status error, which shows that its body was read.
    const struct {
        int status;
        std::string body;
        std::function<void(const Outcome&)> check;
    } cases[] = {
        {404, "{}", [](const Outcome& o) { EXPECT_EQ(o.errorAs<Service::Failure>(), Service::Failure::http(404)); }},
        {500, "{\"error\":\"busy\"}",
         [](const Outcome& o) { EXPECT_EQ(o.errorAs<Service::Failure>(), Service::Failure::http(500)); }},
        {200, "", [](const Outcome& o) { EXPECT_EQ(o.errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON)); }},
        {200, "[]", [](const Outcome& o) { EXPECT_EQ(o.errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON)); }},
        // Any success status is read.
        {203, "[1]", [](const Outcome& o) { EXPECT_EQ(o.errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON)); }},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        SCOPED_TRACE(c.status);
        c.check(onWorker([&] { return service.verify(model); }));
    }

    const std::string expectedTarget =
        "/v1/attestation?model=e2ee-qwen2.5-7b&nonce=" + QByteArray(32, '\xab').toHex().toStdString();
    const std::vector<std::string> seen = targets();
    // Five cases and five requests: a failing status is not tried again.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen.front(), expectedTarget);
    const auto requests = m_server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().header("Accept"), "application/json");
    EXPECT_TRUE(requests.front().body.empty());
}

TEST_F(VeniceAttestationServiceNetworkTest, ATransportErrorFailsWithItsDescription)
{
    // The port is read while the server still runs. After the stop nothing listens there, so the
    // connection is refused.
    const int port = m_server.port();
    m_server.stop();
    Service service(u"http://127.0.0.1:%1/v1"_s.arg(port), {}, nullptr, m_session, &m_clock);
    const Outcome outcome = onWorker([&] { return service.verify(model); });
    // The session's network error becomes the service's transport failure, carrying the same
    // message text.
    EXPECT_EQ(outcome.errorAs<Service::Failure>(),
              Service::Failure::transport(NetworkError::make(NetworkError::Kind::cannotConnectToHost).message()));
}

// ---- Verifying, with and without the list manager

TEST_F(VeniceAttestationServiceTest, WithoutAListManagerTheFixedListDecidesAndNothingIsCheckedAgain)
{
    const auto service = makeService(nullptr);
    const LogCapture log;
    const Outcome outcome = verify(*service);
    ASSERT_TRUE(outcome.verified) << "the proof was refused";
    const Verified& verified = *outcome.verified;
    EXPECT_EQ(verified.model, model);
    EXPECT_EQ(verified.modelPublicKey, m_server.publicKey());
    EXPECT_EQ(verified.signingAddress, m_server.address());
    // The record keeps the nonce that was really sent, taken here from the recorded address.
    EXPECT_EQ(verified.nonce, nonceOf(m_relay.urls().first()));
    EXPECT_EQ(verified.verifiedAt, m_clock.now());
    EXPECT_EQ(verified.acceptedList, Source::bundled());
    EXPECT_EQ(service->cache(), (QMap<QString, Verified>{{model, verified}}));
    // Compares the whole log, so a successful first check must write this line and nothing else.
    EXPECT_EQ(log.lines(), QStringList{u"Venice enclave verified: "_s + verified.description()});

    // Answered from the cache now.
    EXPECT_EQ(verify(*service).verified, verified);
    EXPECT_EQ(m_relay.urls().size(), 1);
    EXPECT_EQ(service->acceptedServersList(), Source::bundled().description());

    // A fixed list that does not name the server refuses it once, with no second look.
    const auto strict = makeService(nullptr, VeniceMeasurementAllowlist{});
    // Brings the total of requests to two, one for each service. Without a manager there is no
    // newer list to wait for, so the first refusal stands.
    EXPECT_EQ(verify(*strict).errorAs<VerifierFailure>(), VerifierFailure::measurementsNotAllowed(model));
    EXPECT_EQ(m_relay.urls().size(), 2);
    EXPECT_FALSE(log.contains(recheckLine));
    EXPECT_TRUE(strict->cache().isEmpty());
}

TEST_F(VeniceAttestationServiceTest, AFetchWaitsForTheRefreshUnderWayAndIsCheckedAgainstItsList)
{
    // Only the signed list names the server; the first refresh is due at once.
    publish(1, {TestServer::signedEntry()});
    // No saved state and an empty built-in list, so the server can be accepted only through the
    // list being fetched.
    const auto manager = makeManager();
    const auto service = makeService(manager.get());
    // The refresh can end only once the document has arrived: the relay lets the list through by a
    // call queued on the main thread.
    m_lists.hold();
    // Runs on the worker, while the release is posted to the main thread. The list therefore
    // cannot arrive before the document has been asked for, and the call must wait for it before
    // checking the proof.
    m_relay.answer([this](const QByteArray& nonce) {
        MainThread::post([this] { m_lists.release(); });
        return m_server.document(nonce);
    });
    const LogCapture log;
    const Outcome outcome = verify(*service);
    ASSERT_TRUE(outcome.verified) << "the proof was refused";
    // Checked against the new list at the first try, not after a refusal.
    EXPECT_FALSE(log.contains(recheckLine));
    // Version 1 as published above, with the expiry date that TestSignedList::list writes.
    const Source expected = Source::signedList(1, QDateTime(QDate(2026, 7, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(outcome.verified->acceptedList, expected);
    EXPECT_EQ(service->acceptedServersList(), expected.description());
    // The refresh already under way is reused; the call does not start another.
    EXPECT_EQ(m_lists.listFetches(), 1);
}

TEST_F(VeniceAttestationServiceTest, AManagerThatCannotRestoreAcceptsNoServer)
{
    // The built-in list names the server, but without the rollback anchor nothing can be trusted.
    const auto manager = makeManager(TestServer::allowlistOf(TestServer::stack()));
    // The fixed list passed by makeService names the server too. The refusal below shows that it
    // is not used as a fallback when the manager has no list to offer.
    const auto service = makeService(manager.get());
    m_keychain.setFailure(KeychainError::readFailed(-25308));
    const LogCapture log;

    EXPECT_EQ(verify(*service).errorAs<VerifierFailure>(), VerifierFailure::measurementsNotAllowed(model));
    // The description still names the built-in list, although no server is accepted from it at
    // this point.
    EXPECT_EQ(service->acceptedServersList(), Source::bundled().description());
    // A manager that could not restore its state does not ask for a list either.
    EXPECT_EQ(m_lists.listFetches(), 0);
    EXPECT_EQ(m_relay.urls().size(), 1);
    EXPECT_FALSE(log.contains(recheckLine));

    // Locked local data is the same.
    m_keychain.setFailure(std::nullopt);
    LocalDataVault::setDataLocked(true);
    // A new manager is made so that restoring is tried again, this time with a working keychain
    // and locked data.
    const auto lockedManager = makeManager(TestServer::allowlistOf(TestServer::stack()));
    const auto lockedService = makeService(lockedManager.get());
    EXPECT_EQ(verify(*lockedService).errorAs<VerifierFailure>(), VerifierFailure::measurementsNotAllowed(model));
    // The empty allowlist is given to callers directly, so the refusal above comes from the list
    // and not from a fault in the proof.
    EXPECT_EQ(lockedService->currentAllowlist(m_clock.now()), VeniceMeasurementAllowlist{});
}

TEST_F(VeniceAttestationServiceTest, AnUnknownServerIsCheckedOnceMoreWhenANewerListNamesIt)
{
    // The saved list (fetched seven minutes ago, so not due) does not name the server; the relay
    // now publishes one that does.
    saveState(1, 420);
    publish(2, {TestServer::signedEntry()});
    const auto manager = makeManager();
    const auto service = makeService(manager.get());
    // A record for another model, put there to show that accepting the newer list empties the
    // whole cache.
    service->setCache({{u"other-model"_s, cachedRecord(u"other-model"_s, m_clock.now())}});
    const LogCapture log;

    const Outcome outcome = verify(*service);
    ASSERT_TRUE(outcome.verified) << "the proof was refused";
    // One attestation request for two checks: the second look judges the same document with the
    // same nonce against the newer list.
    ASSERT_EQ(m_relay.urls().size(), 1);
    EXPECT_EQ(outcome.verified->nonce, nonceOf(m_relay.urls().first()));
    EXPECT_EQ(outcome.verified->acceptedList.version, 2);
    EXPECT_EQ(m_lists.listFetches(), 1);
    EXPECT_EQ(log.lines().count(recheckLine), 1);
    EXPECT_EQ(log.lines().last(), u"Venice enclave verified: "_s + outcome.verified->description());
    // The newer list emptied the cache; the record stored after it stays.
    EXPECT_EQ(service->cache(), (QMap<QString, Verified>{{model, *outcome.verified}}));
}

TEST_F(VeniceAttestationServiceTest, OnlyRefusalsANewerListCanLiftAreCheckedAgain)
{
    // A well-formed nonce of 32 bytes that differs from the random one sent.
    const auto otherNonce = [] { return QByteArray(32, '\x01'); };
    // Each of these stacks departs from the server's real one in a single point, so the refusal
    // names that point.
    Stack otherImage = TestServer::stack();
    otherImage.mrtd = hex(QByteArray(48, '\x99'));
    Stack otherConfiguration = TestServer::stack();
    otherConfiguration.configurations = {TestServer::reviewed("services:\n  proxy:\n    hostname: ")};
    Stack otherBoot = TestServer::stack();
    otherBoot.bootEvents = TestServer::bootEvents(/*withMarker=*/true);

    // The first three cases fail because of what the list says, so a newer list could change the
    // result. In the others the document is at fault by itself, and no list could lift the
    // refusal.
    const struct {
        const char* name;
        Stack stack;
        DocumentChanges changes;
        VerifierFailure failure;
        bool checkedAgain;
    } cases[] = {
        {"image not listed", otherImage, {}, VerifierFailure::measurementsNotAllowed(model), true},
        {"configuration not reviewed", otherConfiguration, {}, VerifierFailure::configuration(Refusal::configurationNotReviewed), true},
        {"boot events differ", otherBoot, {}, VerifierFailure::configuration(Refusal::bootMeasurementMismatch), true},
        {"no configuration", TestServer::stack(), {.withConfiguration = false},
         VerifierFailure::configuration(Refusal::configurationMissing), false},
        {"configuration hash differs", TestServer::stack(), {.configurationIDMatches = false},
         VerifierFailure::configuration(Refusal::configurationHashMismatch), false},
        {"host label not allowed", TestServer::stack(), {.hostLabel = "Node-1"},
         VerifierFailure::configuration(Refusal::hostLabelNotAllowed), false},
        {"another model", TestServer::stack(), {.model = u"other-model"_s},
         VerifierFailure::wrongModel(model, u"other-model"_s), false},
        {"stale nonce", TestServer::stack(), {.echoed = otherNonce()}, VerifierFailure(VerifierFailure::Kind::nonceMismatch),
         false},
    };
    // The relays are shared by the cases, so the expected totals are carried along instead of
    // being reset.
    int listFetches = 0;
    qsizetype attestations = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor left by the previous case, which accepted version 2, goes first. Each case
        // then starts from the saved version 1.
        m_keychain.deleteAll();
        saveState(1, 420);
        // The newer list names nothing of this server, so a second look refuses it the same way.
        publish(2, {TestSignedList::entry()});
        // The case's stack is in the built-in list. The saved signed list does not name this
        // model, so the reason for the refusal comes from that stack.
        const auto manager = makeManager(TestServer::allowlistOf(c.stack));
        const auto service = makeService(manager.get());
        // The lambda takes its own copy, because the relay keeps it beyond this turn of the loop.
        const DocumentChanges changes = c.changes;
        m_relay.answer([this, changes](const QByteArray& nonce) { return m_server.document(nonce, changes); });
        const LogCapture log;

        EXPECT_EQ(verify(*service).errorAs<VerifierFailure>(), c.failure);
        listFetches += c.checkedAgain ? 1 : 0;
        EXPECT_EQ(m_lists.listFetches(), listFetches);
        EXPECT_EQ(log.lines().count(recheckLine), c.checkedAgain ? 1 : 0);
        EXPECT_EQ(m_relay.urls().size(), ++attestations);
        EXPECT_TRUE(service->cache().isEmpty());
    }
}

TEST_F(VeniceAttestationServiceTest, NoSecondLookWhileTheLastListFetchIsUnderFiveMinutesOld)
{
    // 100 seconds is within the five minutes. The relay has a list that would accept the server,
    // yet it is not asked, and the first refusal is final.
    saveState(1, 100);
    publish(2, {TestServer::signedEntry()});
    const auto manager = makeManager();
    const auto service = makeService(manager.get());
    const LogCapture log;

    EXPECT_EQ(verify(*service).errorAs<VerifierFailure>(), VerifierFailure::measurementsNotAllowed(model));
    EXPECT_EQ(m_lists.listFetches(), 0);
    EXPECT_EQ(m_relay.urls().size(), 1);
    EXPECT_FALSE(log.contains(recheckLine));
}

// ---- A fresh cached proof and a due list refresh

TEST_F(VeniceAttestationServiceTest, ARefreshThatOutlastsTheWaitLeavesTheCachedProofAndEmptiesTheCacheLater)
{
    // Nothing is saved, so a refresh is due as soon as the service asks for a list.
    const auto manager = makeManager();
    const auto service = makeService(manager.get());
    // With no wait allowed, the call returns the cached record while the held refresh is still
    // running.
    service->setListWait(0);
    const Verified record = cachedRecord(model, m_clock.now().addSecs(-60));
    const Verified other = cachedRecord(u"other-model"_s, m_clock.now());
    service->setCache({{model, record}, {u"other-model"_s, other}});
    m_lists.hold();
    // A list without entries is still newer than none, and accepting it is enough to empty the
    // cache.
    publish(1, {});

    EXPECT_EQ(verify(*service).verified, record);
    EXPECT_TRUE(m_relay.urls().isEmpty());
    EXPECT_TRUE(manager->isRefreshing());
    // Both records are still there, since the refresh has not ended.
    EXPECT_EQ(service->cache().size(), 2);

    // The refresh later accepts a newer list: the whole cache is emptied.
    m_lists.release();
    // The call has long returned; the cache is emptied while the main thread serves its events,
    // with no further request to the attestation relay.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return service->cache().isEmpty(); }));
    EXPECT_TRUE(m_relay.urls().isEmpty());
}

TEST_F(VeniceAttestationServiceTest, ALateRefreshOutlivingTheServiceTouchesNothing)
{
    const auto manager = makeManager();
    auto service = makeService(manager.get());
    service->setListWait(-5);  // a negative wait counts as none
    service->setCache({{model, cachedRecord(model, m_clock.now())}});
    m_lists.hold();
    publish(1, {});
    EXPECT_TRUE(verify(*service).verified);
    // The service goes while the refresh it started is still held. What was to happen to its cache
    // afterwards must not touch the destroyed object.
    service.reset();
    m_lists.release();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !manager->isRefreshing(); }));
    // The manager lives on and takes the new list, so the refresh really ran to its end after the
    // service was gone.
    EXPECT_EQ(manager->current()->listVersion, 1);
}

TEST_F(VeniceAttestationServiceTest, ARefreshWithinTheWaitDecidesWhetherTheCachedProofStands)
{
    struct Case {
        const char* name;
        bool newerList;
    };
    for (const Case& c : {Case{"a newer list", true}, Case{"no newer list", false}}) {
        SCOPED_TRACE(c.name);
        m_keychain.deleteAll();
        // Together with clearing the anchor, this makes the refresh due again and lets version 1
        // count as new in both cases.
        QFile::remove(m_folder.path() + u'/' + VeniceMeasurementListStore::defaultName());
        // In the second case the list fetch fails, so the refresh ends within the wait but brings
        // no newer list.
        m_lists.setFailing(!c.newerList);
        publish(1, {});
        const auto manager = makeManager();
        const auto service = makeService(manager.get());
        // Long enough that a refresh on this computer always ends within it.
        service->setListWait(600);
        const Verified record = cachedRecord(model, m_clock.now());
        service->setCache({{model, record}, {u"other-model"_s, cachedRecord(u"other-model"_s, m_clock.now())}});
        m_relay.answer([](const QByteArray&) { return QByteArray("[]"); });
        const qsizetype before = m_relay.urls().size();

        const Outcome outcome = verify(*service);
        // A newer list makes even a proof from this very moment invalid, so the document is
        // fetched again and ends in notJSON. A failed refresh leaves the cached proof in force and
        // the other model's record untouched.
        if (c.newerList) {
            EXPECT_EQ(outcome.errorAs<DecodeError>(), DecodeError(DecodeError::Kind::notJSON));
            EXPECT_EQ(m_relay.urls().size(), before + 1);
            EXPECT_TRUE(service->cache().isEmpty());
        } else {
            EXPECT_EQ(outcome.verified, record);
            EXPECT_EQ(m_relay.urls().size(), before);
            EXPECT_EQ(service->cache().size(), 2);
        }
    }
}

TEST_F(VeniceAttestationServiceTest, StoppingTheTurnEndsTheWaitForARefresh)
{
    publish(1, {TestServer::signedEntry()});
    const auto manager = makeManager();
    const auto service = makeService(manager.get());
    // Not released in this test, so stopping is the one way the call can end. The fixture's
    // destructor releases it afterwards.
    m_lists.hold();

    std::stop_source stop;
    Outcome outcome;
    std::atomic<bool> done{false};
    // Written out here instead of using onWorker, because the main thread has to request the stop
    // while the call is still running.
    std::thread worker([&] {
        try {
            outcome.verified = service->verify(model, stop.get_token());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        done = true;
    });
    // The document has arrived; the call now waits for the held refresh.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return m_relay.urls().size() == 1; }));
    stop.request_stop();
    // Were the stop not noticed, the call would go on waiting for the held refresh and this check
    // would fail.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return done.load(); }));
    worker.join();
    // Stopping ends the call with CancelledError, not with a refusal, and the document already
    // fetched leaves no record behind.
    EXPECT_TRUE(outcome.errorAs<CancelledError>());
    EXPECT_TRUE(service->cache().isEmpty());
}

}  // namespace
