/*
 * Checks how a bug report is worded, redacted, cut to length and delivered. The text and JSON
 * tests call the static functions with fixed details. The delivery tests call send() and look at
 * the callback's result, the service's state and what left the program: MailFixture records the
 * links given to the mail application, while FeedbackServiceFixture runs an https server on
 * loopback and a ledger of connections. A refused description and the mail route answer before
 * send() returns; a post needs the event loop to run, which sendAndWait() takes care of.
 */
#include "system/BugReportService.h"

#include "agent/TlsLoopbackServer.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "support/EventLoop.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;
using Category = BugReportService::Category;

namespace {

// The home folder in the last field is not printed in a report; it tells the redaction which path
// to shorten to "~". The other four values appear word for word in the expected texts below.
BugReportService::Details fixedDetails()
{
    return {u"1.4.0"_s, u"87"_s, u"Debian GNU/Linux 12 (bookworm)"_s, u"en_GB"_s, u"/home/robin"_s};
}

// Stands in for the mail application by recording each link instead of opening it. With no
// endpoint in its options, the service is left with the mail route.
struct MailFixture {
    QList<QUrl> opened;
    bool openSucceeds = true;
    BugReportService::Options options(QString supportAddress = u"help@example.org"_s)
    {
        BugReportService::Options options;
        options.supportAddress = std::move(supportAddress);
        options.details = fixedDetails();
        // The callback holds a pointer to this fixture, so the fixture must outlive the service
        // and stay where it is. openSucceeds is read when a link is opened, so a test may also
        // change it after calling options().
        options.openURL = [this](const QUrl& url) {
            opened.append(url);
            return openSucceeds;
        };
        return options;
    }
};

}  // namespace

TEST(BugReportServiceTest, ReportTextListsTheCategoryTheTrimmedDescriptionAndTheDetails)
{
    struct Case {
        Category category;
        QString message;
        QString contact;
        QString expected;
    };
    // The details block is the same in every case, and a contact that isn't empty adds one line
    // after it. In the last case the blank description trims to nothing, which leaves the two line
    // breaks before it and the two after it side by side. reportText() does not refuse such a
    // description; send() does.
    const QString details = u"Details:\nappVersion: 1.4.0\nbuild: 87\nos: Debian GNU/Linux 12 (bookworm)\nlocale: en_GB"_s;
    const QList<Case> cases{
        {Category::broken, u"  It froze\n\n"_s, {}, u"[Something's broken]\n\nIt froze\n\n"_s + details},
        {Category::suggestion, u"Dark **mode** `now` [x]"_s, u"me@example.org"_s,
         u"[I have a suggestion]\n\nDark **mode** `now` [x]\n\n"_s + details + u"\ncontact: me@example.org"_s},
        // A contact of spaces is shown and sent as typed.
        {Category::other, u"hello there"_s, u"  "_s, u"[Other]\n\nhello there\n\n"_s + details + u"\ncontact:   "_s},
        {Category::confusing, u"   "_s, {}, u"[Something's confusing]\n\n\n\n"_s + details},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BugReportService::reportText(c.category, c.message, c.contact, fixedDetails()), c.expected)
            << c.message.toStdString();
}

TEST(BugReportServiceTest, HomeFoldersInTheDescriptionAreRedactedAtPathBoundaries)
{
    // The user's own home folder becomes "~", and in other home paths just the account name is
    // replaced. "/home/robinson" is not the own folder because an "s" follows "/home/robin" where
    // the path part should end. "/mnt/home/robin/x" gets the general rule because the home folder
    // does not start the path there, whereas "=" or a quote before it does count as a start.
    const QList<std::pair<QString, QString>> cases{
        {u"crash in /home/robin/.local/share/Zaravel"_s, u"crash in ~/.local/share/Zaravel"_s},
        {u"cd /home/robin"_s, u"cd ~"_s},
        {u"\"/home/robin\" and '/home/robin/x'"_s, u"\"~\" and '~/x'"_s},
        // Another user's folder that merely begins with the same letters keeps its path, not its name.
        {u"see /home/robinson/notes"_s, u"see /home/<redacted>/notes"_s},
        {u"on the Mac it was /Users/sam/Library"_s, u"on the Mac it was /Users/<redacted>/Library"_s},
        {u"nothing to hide here"_s, u"nothing to hide here"_s},
        {u"as root in /root/.config"_s, u"as root in /<redacted>/.config"_s},
        {u"PATH=/home/robin/bin:/usr/bin"_s, u"PATH=~/bin:/usr/bin"_s},
        {u"backup in /mnt/home/robin/x"_s, u"backup in /mnt/home/<redacted>/x"_s},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(BugReportService::redactHomePaths(input, u"/home/robin"_s), expected) << input.toStdString();
    // The preview and the sent body carry the same redacted text.
    const QString text = BugReportService::reportText(Category::broken, u"log at /home/robin/x.log"_s, {}, fixedDetails());
    EXPECT_TRUE(text.contains(u"log at ~/x.log"_s));
    // reportText() and reportJSON() are each given the raw path, so each has to redact by itself.
    const QJsonObject body =
        QJsonDocument::fromJson(BugReportService::reportJSON(Category::broken, u"log at /home/robin/x.log"_s, {},
                                                             fixedDetails()))
            .object();
    EXPECT_EQ(body.value(u"message"_s).toString(), u"log at ~/x.log"_s);
}

TEST(BugReportServiceTest, TheJSONBodyHoldsTextsOnlyAndTheContactOnlyWhenGiven)
{
    // The text has 5003 characters, three of them white space at the ends. Trimming must come
    // before the cut: cutting to 4000 first and trimming afterwards would leave 3998 letters, not
    // 4000.
    const QString longMessage = u"  "_s + QString(5000, u'a') + u"\n"_s;
    const QJsonObject body =
        QJsonDocument::fromJson(BugReportService::reportJSON(Category::confusing, longMessage, {}, fixedDetails())).object();
    // QJsonObject returns its keys sorted, so the list is in alphabetical order. Comparing the
    // whole list also shows that neither an empty contact nor the home folder is sent.
    EXPECT_EQ(body.keys(), (QStringList{u"appVersion"_s, u"build"_s, u"category"_s, u"locale"_s, u"message"_s, u"os"_s}));
    EXPECT_EQ(body.value(u"category"_s).toString(), u"confusing"_s);
    EXPECT_EQ(body.value(u"message"_s).toString(), QString(4000, u'a'));
    // The cut counts characters and never splits one made of two code units.
    const QString emoji = u"\U0001F600"_s;
    // This is 4001 characters but 4003 UTF-16 code units. The cut keeps 3999 letters and one
    // emoji, which is 4001 code units; cutting at 4000 code units would leave half an emoji at the
    // end.
    const QJsonObject cut = QJsonDocument::fromJson(BugReportService::reportJSON(
                                                        Category::other, QString(3999, u'a') + emoji + emoji, {},
                                                        fixedDetails()))
                                .object();
    EXPECT_EQ(cut.value(u"message"_s).toString(), QString(3999, u'a') + emoji);
    const QJsonObject withContact = QJsonDocument::fromJson(BugReportService::reportJSON(
                                                                Category::other, u"hello"_s, u"me@x.org"_s, fixedDetails()))
                                        .object();
    EXPECT_EQ(withContact.value(u"contact"_s).toString(), u"me@x.org"_s);
}

TEST(BugReportServiceTest, ATooShortDescriptionIsRefusedWithoutSendingAnything)
{
    MailFixture mail;
    // The null session is enough here, since without an endpoint nothing is posted.
    BugReportService service(nullptr, mail.options());
    QSignalSpy sending(&service, &BugReportService::isSendingChanged);
    // Four emoji are four characters, though eight code units.
    for (const QString& message : {u""_s, u"abcd"_s, u"\n\n\n\n\n"_s, u"  ab  \t"_s, u"\U0001F600\U0001F600\U0001F600\U0001F600"_s}) {
        // A new optional for each message tells a callback that didn't run (empty) from one that
        // reported failure (false). It is read right after send(), with no event loop in between,
        // so the refusal has to be reported before send() returns.
        std::optional<bool> result;
        service.send(Category::broken, message, {}, [&](bool sent) { result = sent; });
        EXPECT_EQ(result, false);
        EXPECT_EQ(service.lastError(), u"Please describe the problem first."_s);
    }
    EXPECT_TRUE(mail.opened.isEmpty());
    // The signal count shows that a refused report never enters the sending state, not even
    // briefly. Reading isSending() afterwards could not show that.
    EXPECT_EQ(sending.count(), 0);
    EXPECT_FALSE(service.didSend());
}

TEST(BugReportServiceTest, WithoutAFeedbackServiceTheReportGoesToTheMailApplication)
{
    MailFixture mail;
    BugReportService service(nullptr, mail.options());
    std::optional<bool> result;
    service.send(Category::broken, u"It crashed at /home/robin/file"_s, u"me@x.org"_s, [&](bool sent) { result = sent; });

    // The mail route finishes inside send(): the result is there at once and isSending() is
    // already false again. Success here means that the link was opened, not that a mail was sent.
    EXPECT_EQ(result, true);
    EXPECT_TRUE(service.didSend());
    EXPECT_FALSE(service.isSending());
    EXPECT_FALSE(service.lastError());
    // The assertion stops the test before first() is called on an empty list.
    ASSERT_EQ(mail.opened.size(), 1);
    const QUrl link = mail.opened.first();
    EXPECT_EQ(link.scheme(), u"mailto"_s);
    EXPECT_EQ(link.path(), u"help@example.org"_s);
    const QUrlQuery query(link);
    // Subject and body are percent-encoded in the link, so they are decoded fully before
    // comparing. The body must equal the text reportText() gives, with the home path redacted and
    // the contact at the end.
    EXPECT_EQ(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded), u"Lumaret bug report: Something's broken"_s);
    EXPECT_EQ(query.queryItemValue(u"body"_s, QUrl::FullyDecoded),
              BugReportService::reportText(Category::broken, u"It crashed at /home/robin/file"_s, u"me@x.org"_s,
                                           fixedDetails()));
}

TEST(BugReportServiceTest, AMailApplicationThatDoesNotOpenOrNoAddressIsAFailureWithASentence)
{
    MailFixture mail;
    mail.openSucceeds = false;
    BugReportService service(nullptr, mail.options());
    std::optional<bool> result;
    service.send(Category::other, u"hello there"_s, {}, [&](bool sent) { result = sent; });
    EXPECT_EQ(result, false);
    EXPECT_FALSE(service.didSend());
    EXPECT_EQ(service.lastError(), u"Couldn't open your mail app. Email help@example.org directly."_s);

    // The second fixture has its own list of links, so an empty list there proves that no mail
    // link is built without an address. The first fixture already holds the link that failed to
    // open.
    MailFixture unconfigured;
    BugReportService noAddress(nullptr, unconfigured.options(QString()));
    noAddress.send(Category::other, u"hello there"_s, {}, [&](bool sent) { result = sent; });
    EXPECT_EQ(result, false);
    EXPECT_TRUE(unconfigured.opened.isEmpty());
    EXPECT_FALSE(noAddress.isConfigured());
    EXPECT_EQ(noAddress.lastError(), BugReportService::notConfiguredText());
}

TEST(BugReportServiceTest, AFailedPostEndsSendingWithTheRetrySentenceAndAPassingCheckClearsTheOldError)
{
    BugReportService::Options options;
    options.details = fixedDetails();
    // Nothing answers there: the post fails.
    options.endpoint = QUrl(u"https://127.0.0.1:9/v1/report"_s);
    BugReportService service(AppNetwork::session(EgressFeature::feedback), options);
    // Three letters are too few, so this call leaves an error behind for the next one to clear. It
    // needs no session or network, and send() may be called without a callback.
    service.send(Category::broken, u"abc"_s, {});
    ASSERT_TRUE(service.lastError());

    std::optional<bool> result;
    // The spy starts after the first error, so it counts just the changes of the second report:
    // one when the old error is cleared and one when the retry sentence is set.
    QSignalSpy errors(&service, &BugReportService::lastErrorChanged);
    service.send(Category::broken, u"It froze again"_s, {}, [&](bool sent) { result = sent; });
    // The post is still under way when send() returns; its result arrives while the event loop
    // runs below.
    EXPECT_TRUE(service.isSending());
    EXPECT_FALSE(service.lastError());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_FALSE(service.isSending());
    EXPECT_FALSE(service.didSend());
    EXPECT_EQ(service.lastError(), u"Couldn't send right now. Please try again, or email us."_s);
    EXPECT_EQ(errors.count(), 2);
}

namespace {

// The maker's feedback service on loopback over https, reached through a feedback session of the
// test's own that records into the test's own ledger.
struct FeedbackServiceFixture {
    // The session reaches this name through the pinned addresses given below, so no name lookup
    // has to know it. Being static, it can be used without a fixture, as the ledger check does.
    static inline const QString host = u"feedback.zaravel.test"_s;
    std::atomic<int> status = 204;  // read on the server's thread, so declared before the server
    TlsLoopbackServer server{{host}};
    NetworkLedger ledger;
    // The session is given a plain pointer to the ledger, so it is declared after it and released
    // first. Tests create the service after the fixture, so the service goes before either of
    // them.
    std::shared_ptr<EgressSession> session;

    FeedbackServiceFixture()
    {
        // The route is added before the server starts, so its thread never meets a list of routes
        // that is still changing. Every status comes with the same body, so success can't depend
        // on what the answer says.
        server.post("/v1/report", [this](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("{\"ignored\":true}", "application/json");
        });
        server.start();
        EgressSession::Options options;
        options.ledger = &ledger;
        // The pinned addresses lead the made-up host name to the loopback server, and the server's
        // own certificate is trusted through this session's options alone.
        options.pinnedAddresses = server.pinnedAddresses();
        options.trustedCertificates = server.certificatePem();
        session = std::make_shared<EgressSession>(EgressFeature::feedback, SensitiveDataSet{}, options);
    }

    // The scheme can be changed while host, port and path stay the same, so a test can offer a
    // plain http endpoint that differs in nothing else.
    BugReportService::Options options(const QString& scheme = u"https"_s)
    {
        BugReportService::Options options;
        options.details = fixedDetails();
        QUrl endpoint = server.origin(host);
        endpoint.setScheme(scheme);
        endpoint.setPath(u"/v1/report"_s);
        options.endpoint = endpoint;
        // These options hold no support address, so opening the mail application would be an error
        // on any path. The callback fails the test instead of quietly returning false.
        options.openURL = [](const QUrl&) {
            ADD_FAILURE() << "the mail application opened";
            return false;
        };
        return options;
    }
};

std::optional<bool> sendAndWait(BugReportService& service, Category category, const QString& message,
                                const QString& contact)
{
    // If no answer comes in time, the optional stays empty. That equals neither true nor false, so
    // the caller's comparison fails as well.
    std::optional<bool> result;
    service.send(category, message, contact, [&](bool sent) { result = sent; });
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return result.has_value(); }));
    return result;
}

}  // namespace

TEST(BugReportServiceTest, AReportIsPostedToTheFeedbackServiceThroughTheFeedbackSession)
{
    struct Case {
        int status;
        bool sent;
    };
    for (const Case c : {Case{204, true}, Case{200, true}, Case{404, false}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        // A new server, session and ledger for each status let the counts below start from zero.
        FeedbackServiceFixture feedback;
        feedback.status = c.status;
        BugReportService service(feedback.session, feedback.options());
        EXPECT_TRUE(service.hasEndpoint());
        EXPECT_EQ(sendAndWait(service, Category::suggestion, u"  Please add a dark mode \n"_s, u"me@x.org"_s), c.sent);
        EXPECT_EQ(service.didSend(), c.sent);
        EXPECT_FALSE(service.isSending());
        EXPECT_EQ(service.lastError(),
                  c.sent ? std::nullopt
                         : std::optional<QString>(u"Couldn't send right now. Please try again, or email us."_s));

        const auto requests = feedback.server.requests();
        // Exactly one request also for 404 and 500: a refused report is not posted again by
        // itself.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/v1/report");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[0].header("Authorization"), "");
        // The expected body is built from the text without its outer spaces and newline, so equal
        // bytes prove that the description was trimmed before it was posted. Comparing bytes works
        // because the JSON keys come in a fixed order.
        EXPECT_EQ(QByteArray::fromStdString(requests[0].body),
                  BugReportService::reportJSON(Category::suggestion, u"Please add a dark mode"_s, u"me@x.org"_s,
                                               fixedDetails()));

        // The ledger shows one connection of the feedback feature that carried no personal data.
        const QList<NetworkLedger::Entry> entries = feedback.ledger.snapshot().entries;
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].host, FeedbackServiceFixture::host);
        EXPECT_EQ(entries[0].feature, EgressFeature::feedback);
        EXPECT_TRUE(entries[0].carrying.empty());
        // The ledger counts more than the body, since the request line and headers are sent too.
        EXPECT_GT(entries[0].bytesSent, qint64(requests[0].body.size()));
    }
}

TEST(BugReportServiceTest, WithoutAnHttpsFeedbackServiceOrASupportAddressNothingIsSent)
{
    struct Case {
        QString name;
        bool withEndpoint;
        QString scheme;
    };
    const QList<Case> cases{
        {u"nothing configured"_s, false, {}},
        {u"a plain-http endpoint"_s, true, u"http"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        FeedbackServiceFixture feedback;
        // An empty scheme in the case stands for https. The endpoint is then removed below, so
        // that case has neither an endpoint nor an address.
        BugReportService::Options options = feedback.options(c.scheme.isEmpty() ? u"https"_s : c.scheme);
        if (!c.withEndpoint)
            options.endpoint = QUrl();
        BugReportService service(feedback.session, options);
        // A plain http address is treated as no endpoint at all, so with no support address the
        // service counts as not configured.
        EXPECT_FALSE(service.hasEndpoint());
        EXPECT_FALSE(service.isConfigured());
        EXPECT_EQ(sendAndWait(service, Category::broken, u"It froze when I pasted"_s, {}), false);
        EXPECT_FALSE(service.didSend());
        EXPECT_FALSE(service.isSending());
        EXPECT_EQ(service.lastError(), BugReportService::notConfiguredText());
        // Neither a request at the server nor an entry in the ledger: the report is refused before
        // a connection is tried, rather than failing on the way.
        EXPECT_TRUE(feedback.server.requests().empty());
        EXPECT_TRUE(feedback.ledger.snapshot().entries.isEmpty());
    }
}
