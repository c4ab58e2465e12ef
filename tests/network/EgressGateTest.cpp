/*
 * Pins down the gate that judges a request by its URL and by whether its session carries user
 * data. A refusal comes back as a clause, and nullopt lets the request go; the same clause, made
 * into an error, has to be found again when a caller holds only an exception. The classing of bare
 * hosts is tested by itself. The tests share no state and compare whole strings, so a change of
 * wording in the gate has to be made here too.
 */
#include "network/EgressGate.h"

#include "support/Cancellation.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
const QString offNetwork = u" is not on this computer or your network, and this request carries your own data"_s;
}

TEST(EgressGateTest, MalformedRequestsAreRefusedInEverySession)
{
    // The scheme is judged before the host: ftp is refused even to 127.0.0.1. "example.com/path"
    // parses, but as a relative URL with no scheme, so its reason differs from that of an empty
    // URL.
    const struct {
        QUrl url;
        QString reason;
    } cases[] = {
        {QUrl(), u"a request with no address"_s},
        {QUrl(u"http://a\"b/"_s), u"a request with no address"_s},  // does not parse
        {QUrl(u"ftp://127.0.0.1/file"_s), u"ftp is not a web address"_s},
        {QUrl(u"example.com/path"_s), u"that is not a web address"_s},
        {QUrl(u"about:blank"_s), u"about is not a web address"_s},
        {QUrl(u"file:///etc/passwd"_s), u"file is not a web address"_s},
        {QUrl(u"https:///path"_s), u"a request with no host"_s},
    };
    for (const auto& c : cases) {
        // The reason must be the same with and without user data, so a session that carries
        // nothing gets no way round these checks.
        for (const bool carries : {false, true})
            EXPECT_EQ(EgressGate::egressRefusalReason(c.url, carries), c.reason) << qPrintable(c.url.toString());
    }
}

TEST(EgressGateTest, SessionsWithPersonalDataStayOnThisComputerAndTheLocalNetwork)
{
    // Covers spellings as well as addresses: upper case in scheme and host, and an IPv6 zone,
    // whose "%" is written "%25" inside a URL.
    for (const QString& url : {u"http://127.0.0.1:11434/api/chat"_s, u"http://localhost/"_s, u"http://[::1]:8080/"_s,
                               u"http://192.168.1.20/v1"_s, u"http://[fe80::1%25en0]/"_s, u"http://studio.local/"_s,
                               u"http://0.0.0.0/"_s, u"HTTPS://LOCALHOST/"_s, u"http://10.0.0.5/"_s}) {
        EXPECT_EQ(EgressGate::egressRefusalReason(QUrl(url), true), std::nullopt) << qPrintable(url);
    }
    // Holds near misses: ".local" in the middle of a name does not make it local, and the
    // service's own domain is refused like a stranger's. The IPv6 host is expected without its
    // brackets.
    const struct {
        QString url;
        QString host;
    } refused[] = {
        {u"https://api.example.com/v1"_s, u"api.example.com"_s},
        {u"https://8.8.8.8/"_s, u"8.8.8.8"_s},
        {u"http://[2001:db8::1]/"_s, u"2001:db8::1"_s},
        {u"https://zaravel.app/relay"_s, u"zaravel.app"_s},
        {u"https://relay.zaravel.app/"_s, u"relay.zaravel.app"_s},
        {u"http://printer.local.evil.com/"_s, u"printer.local.evil.com"_s},
        {u"http://100.64.0.1/"_s, u"100.64.0.1"_s},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(EgressGate::egressRefusalReason(QUrl(c.url), true), c.host + offNetwork) << qPrintable(c.url);
        // The same hosts go in a session that carries nothing.
        EXPECT_EQ(EgressGate::egressRefusalReason(QUrl(c.url), false), std::nullopt) << qPrintable(c.url);
    }
}

TEST(EgressGateTest, NetworkPlaces)
{
    const struct {
        QString host;
        NetworkPlace place;
    } cases[] = {
        {u""_s, NetworkPlace::thirdParty},
        {u"localhost"_s, NetworkPlace::thisMac},
        {u"LOCALHOST"_s, NetworkPlace::thisMac},
        {u"127.0.0.1"_s, NetworkPlace::thisMac},
        {u"[::1]"_s, NetworkPlace::thisMac},
        {u"::1"_s, NetworkPlace::thisMac},
        {u"0.0.0.0"_s, NetworkPlace::thisMac},
        {u"localhost."_s, NetworkPlace::yourNetwork},
        {u"127.0.0.2"_s, NetworkPlace::yourNetwork},
        {u"192.168.1.20"_s, NetworkPlace::yourNetwork},
        {u"fe80::1%en0"_s, NetworkPlace::yourNetwork},
        {u"::ffff:10.0.0.1"_s, NetworkPlace::yourNetwork},
        {u"Studio.Local"_s, NetworkPlace::yourNetwork},
        {u"studio.local."_s, NetworkPlace::yourNetwork},
        // A computer of the network as the ledger records it: in the letters it is named in.
        {u"b\u00fcr\u00f6-pc.local"_s, NetworkPlace::yourNetwork},
        {u"B\u00fcr\u00f6-PC.local."_s, NetworkPlace::yourNetwork},
        {u"b\u00fcr\u00f6-pc.example.com"_s, NetworkPlace::thirdParty},
        {u"zaravel.app"_s, NetworkPlace::ownService},
        {u"API.Zaravel.App"_s, NetworkPlace::ownService},
        {u"notzaravel.app"_s, NetworkPlace::thirdParty},
        {u"zaravel.app.evil.com"_s, NetworkPlace::thirdParty},
        {u"8.8.8.8"_s, NetworkPlace::thirdParty},
        {u"x_y.local"_s, NetworkPlace::thirdParty},
        {u"(no host)"_s, NetworkPlace::thirdParty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EgressGate::networkPlace(c.host), c.place) << qPrintable(c.host);
}

TEST(EgressGateTest, RefusalSentenceIsFoundInTheErrorOrItsChain)
{
    // The reason goes in as a bare clause; the error adds the opening words and the full stop.
    const NetworkError refusal = EgressGate::egressRefusalError(u"ftp is not a web address"_s);
    const QString sentence = u"Lumaret did not send this request: ftp is not a web address."_s;
    EXPECT_EQ(refusal.message(), sentence);

    EXPECT_EQ(EgressGate::egressRefusalReasonInError(std::make_exception_ptr(refusal)), sentence);
    std::exception_ptr wrapped;
    // std::throw_with_nested captures the exception being handled, so it has to be called inside
    // the catch block. The outer runtime_error has a text of its own, and the sentence is found
    // only by following the chain.
    try {
        try {
            throw refusal;
        } catch (...) {
            std::throw_with_nested(std::runtime_error("the provider could not send"));
        }
    } catch (...) {
        wrapped = std::current_exception();
    }
    EXPECT_EQ(EgressGate::egressRefusalReasonInError(wrapped), sentence);

    EXPECT_EQ(EgressGate::egressRefusalReasonInError(nullptr), std::nullopt);
    // A timeout has the same type as a refusal, so the type alone must not be enough to report
    // one.
    EXPECT_EQ(EgressGate::egressRefusalReasonInError(
                  std::make_exception_ptr(NetworkError::make(NetworkError::Kind::timedOut))),
              std::nullopt);
    EXPECT_EQ(EgressGate::egressRefusalReasonInError(std::make_exception_ptr(CancelledError())), std::nullopt);
}
