#include "system/BugReportService.h"

#include "network/AppNetwork.h"
#include "support/EventLoop.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Category = BugReportService::Category;

namespace {

BugReportService::Details fixedDetails()
{
    return {u"1.4.0"_s, u"87"_s, u"Debian GNU/Linux 12 (bookworm)"_s, u"en_GB"_s, u"/home/robin"_s};
}

struct MailFixture {
    QList<QUrl> opened;
    bool openSucceeds = true;
    BugReportService::Options options(QString supportAddress = u"help@example.org"_s)
    {
        BugReportService::Options options;
        options.supportAddress = std::move(supportAddress);
        options.details = fixedDetails();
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
    const QList<std::pair<QString, QString>> cases{
        {u"crash in /home/robin/.local/share/Zaravel"_s, u"crash in ~/.local/share/Zaravel"_s},
        {u"cd /home/robin"_s, u"cd ~"_s},
        {u"\"/home/robin\" and '/home/robin/x'"_s, u"\"~\" and '~/x'"_s},
        // Another user's folder that merely begins with the same letters keeps its path, not its name.
        {u"see /home/robinson/notes"_s, u"see /home/<redacted>/notes"_s},
        {u"on the Mac it was /Users/sam/Library"_s, u"on the Mac it was /Users/<redacted>/Library"_s},
        {u"nothing to hide here"_s, u"nothing to hide here"_s},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(BugReportService::redactHomePaths(input, u"/home/robin"_s), expected) << input.toStdString();
    // The preview and the sent body carry the same redacted text.
    const QString text = BugReportService::reportText(Category::broken, u"log at /home/robin/x.log"_s, {}, fixedDetails());
    EXPECT_TRUE(text.contains(u"log at ~/x.log"_s));
    const QJsonObject body =
        QJsonDocument::fromJson(BugReportService::reportJSON(Category::broken, u"log at /home/robin/x.log"_s, {},
                                                             fixedDetails()))
            .object();
    EXPECT_EQ(body.value(u"message"_s).toString(), u"log at ~/x.log"_s);
}

TEST(BugReportServiceTest, TheJSONBodyHoldsTextsOnlyAndTheContactOnlyWhenGiven)
{
    const QString longMessage = u"  "_s + QString(5000, u'a') + u"\n"_s;
    const QJsonObject body =
        QJsonDocument::fromJson(BugReportService::reportJSON(Category::confusing, longMessage, {}, fixedDetails())).object();
    EXPECT_EQ(body.keys(), (QStringList{u"appVersion"_s, u"build"_s, u"category"_s, u"locale"_s, u"message"_s, u"os"_s}));
    EXPECT_EQ(body.value(u"category"_s).toString(), u"confusing"_s);
    EXPECT_EQ(body.value(u"message"_s).toString(), QString(4000, u'a'));
    const QJsonObject withContact = QJsonDocument::fromJson(BugReportService::reportJSON(
                                                                Category::other, u"hello"_s, u"me@x.org"_s, fixedDetails()))
                                        .object();
    EXPECT_EQ(withContact.value(u"contact"_s).toString(), u"me@x.org"_s);
}

TEST(BugReportServiceTest, ATooShortDescriptionIsRefusedWithoutSendingAnything)
{
    MailFixture mail;
    BugReportService service(nullptr, mail.options());
    QSignalSpy sending(&service, &BugReportService::isSendingChanged);
    for (const QString& message : {u""_s, u"abcd"_s, u"\n\n\n\n\n"_s, u"  ab  \t"_s}) {
        std::optional<bool> result;
        service.send(Category::broken, message, {}, [&](bool sent) { result = sent; });
        EXPECT_EQ(result, false);
        EXPECT_EQ(service.lastError(), u"Please describe the problem first."_s);
    }
    EXPECT_TRUE(mail.opened.isEmpty());
    EXPECT_EQ(sending.count(), 0);
    EXPECT_FALSE(service.didSend());
}

TEST(BugReportServiceTest, WithoutAFeedbackServiceTheReportGoesToTheMailApplication)
{
    MailFixture mail;
    BugReportService service(nullptr, mail.options());
    std::optional<bool> result;
    service.send(Category::broken, u"It crashed at /home/robin/file"_s, u"me@x.org"_s, [&](bool sent) { result = sent; });

    EXPECT_EQ(result, true);
    EXPECT_TRUE(service.didSend());
    EXPECT_FALSE(service.isSending());
    EXPECT_FALSE(service.lastError());
    ASSERT_EQ(mail.opened.size(), 1);
    const QUrl link = mail.opened.first();
    EXPECT_EQ(link.scheme(), u"mailto"_s);
    EXPECT_EQ(link.path(), u"help@example.org"_s);
    const QUrlQuery query(link);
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
    EXPECT_EQ(service.lastError(), u"Couldn't open your mail app. Please email help@example.org directly."_s);

    MailFixture unconfigured;
    BugReportService noAddress(nullptr, unconfigured.options(QString()));
    noAddress.send(Category::other, u"hello there"_s, {}, [&](bool sent) { result = sent; });
    EXPECT_EQ(result, false);
    EXPECT_TRUE(unconfigured.opened.isEmpty());
    ASSERT_TRUE(noAddress.lastError());
    EXPECT_TRUE(noAddress.lastError()->contains(u"directly"_s));
}

TEST(BugReportServiceTest, AFailedPostEndsSendingWithTheRetrySentenceAndAPassingCheckClearsTheOldError)
{
    BugReportService::Options options;
    options.details = fixedDetails();
    // Nothing answers there: the post fails.
    options.endpoint = QUrl(u"https://127.0.0.1:9/v1/report"_s);
    BugReportService service(AppNetwork::session(EgressFeature::feedback), options);
    service.send(Category::broken, u"abc"_s, {});
    ASSERT_TRUE(service.lastError());

    std::optional<bool> result;
    QSignalSpy errors(&service, &BugReportService::lastErrorChanged);
    service.send(Category::broken, u"It froze again"_s, {}, [&](bool sent) { result = sent; });
    EXPECT_TRUE(service.isSending());
    EXPECT_FALSE(service.lastError());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_FALSE(service.isSending());
    EXPECT_FALSE(service.didSend());
    EXPECT_EQ(service.lastError(), u"Couldn't send right now. Please try again, or email us."_s);
    EXPECT_EQ(errors.count(), 2);
}
