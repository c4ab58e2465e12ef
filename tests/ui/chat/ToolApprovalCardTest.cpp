#include "chat/DiskChatFixture.h"

#include "agent/DesktopActionService.h"
#include "agent/MemoryStore.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "ui/chat/LineLimitedLabel.h"
#include "ui/chat/ToolApprovalCard.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <mutex>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

using Answer = ToolRegistry::ApprovalAnswer;
using Request = ChatViewModel::ApprovalRequest;

Request request(const QString& tool, const QString& arguments, const QString& verb, const QString& detail,
                std::optional<QString> footnote = std::nullopt, bool chatWide = false)
{
    Request made(verb);
    made.id = QUuid::createUuid();
    made.call = AIToolCall{u"call-1"_s, tool, arguments};
    made.detail = detail;
    made.footnote = std::move(footnote);
    made.offersChatWideYes = chatWide;
    return made;
}

// What a card shows, as text.
struct Shown {
    QString destination;  // empty: no destination line
    QString footnote;     // empty: no footnote
    QStringList buttons;
};

Shown shownBy(const ToolApprovalCard& card)
{
    Shown shown;
    if (card.destinationLabel())
        shown.destination = card.destinationLabel()->text();
    if (card.footnoteLabel())
        shown.footnote = card.footnoteLabel()->text();
    for (const QPushButton* button : {&card.declineButton(), card.allowButton(), card.allowForChatButton()}) {
        if (button)
            shown.buttons.append(button->text());
    }
    return shown;
}

TEST(ToolApprovalCardTest, ShowsTheRequestWithTheParsedDestinationAndOnlyTheAnswersOffered)
{
    const QString searchFootnote = u"These words go to Brave Search through Zaravel's search service."_s;
    const QString refusal = u"This address carries a user name or password, so it is not opened."_s;
    struct Case {
        const char* name;
        Request request;
        Shown shown;
    };
    const Case cases[] = {
        {"a web search with the chat-wide choice",
         request(u"search_web"_s, uR"({"query":"tides"})"_s, u"Search the web for this"_s, u"\u201ctides\u201d"_s,
                 searchFootnote, true),
         {{}, searchFootnote, {u"Not now"_s, u"Allow"_s, u"Allow for this chat"_s}}},
        {"a link: scheme and host as parsed, case and path dropped",
         request(u"open_link"_s, uR"({"url":"HTTPS://Example.COM/a?b=c"})"_s, u"Open this link"_s,
                 u"HTTPS://Example.COM/a?b=c"_s),
         {u"https://example.com"_s, {}, {u"Not now"_s, u"Allow"_s}}},
        {"a link with a port",
         request(u"open_link"_s, uR"({"url":"http://192.168.1.4:8080/x"})"_s, u"Open this link"_s,
                 u"http://192.168.1.4:8080/x"_s),
         {u"http://192.168.1.4:8080"_s, {}, {u"Not now"_s, u"Allow"_s}}},
        {"a host that hides behind user information is refused",
         request(u"open_link"_s, uR"({"url":"https://bank.example.com@evil.example/login"})"_s, u"Open this link"_s,
                 u"https://bank.example.com@evil.example/login"_s),
         {refusal, {}, {u"Not now"_s}}},
        {"a page with a password in its address is refused",
         request(u"read_web_page"_s, uR"({"url":"https://user:secret@example.com/"})"_s, u"Read this page"_s,
                 u"https://user:secret@example.com/"_s, u"Lumaret downloads this page from your computer."_s),
         {refusal, u"Lumaret downloads this page from your computer."_s, {u"Not now"_s}}},
        {"an address that does not parse gets no destination line",
         request(u"open_link"_s, uR"({"url":"not a link"})"_s, u"Open this link"_s, u"not a link"_s),
         {{}, {}, {u"Not now"_s, u"Allow"_s}}},
        {"a Shortcut has no address",
         request(u"run_shortcut"_s, uR"({"name":"Lights"})"_s, u"Run this shortcut"_s, u"\u201cLights\u201d"_s),
         {{}, {}, {u"Not now"_s, u"Allow"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolApprovalCard card(c.request, [](Answer) {});
        EXPECT_EQ(card.verbLabel().text(), c.request.verb);
        EXPECT_EQ(card.detailLabel().fullText(), c.request.detail);
        EXPECT_EQ(card.accessibleName(), c.request.verb + u": "_s + c.request.detail);
        const Shown shown = shownBy(card);
        EXPECT_EQ(shown.destination, c.shown.destination);
        EXPECT_EQ(shown.footnote, c.shown.footnote);
        EXPECT_EQ(shown.buttons, c.shown.buttons);
    }
}

TEST(ToolApprovalCardTest, EachButtonSendsItsAnswerOnceAndARefusedAddressCanOnlyBeDeclined)
{
    const Request search = request(u"search_web"_s, uR"({"query":"tides"})"_s, u"Search the web for this"_s,
                                   u"\u201ctides\u201d"_s, std::nullopt, true);
    struct Case {
        const char* button;
        Answer answer;
    };
    for (const Case c : {Case{"approvalDecline", Answer::declined}, Case{"approvalAllow", Answer::allowedOnce},
                         Case{"approvalAllowForChat", Answer::allowedForChat}}) {
        SCOPED_TRACE(c.button);
        QList<Answer> answers;
        ToolApprovalCard card(search, [&](Answer a) { answers.append(a); });
        auto* pressed = card.findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(pressed, nullptr);
        EXPECT_TRUE(pressed->toolTip().isEmpty() == (c.answer != Answer::allowedForChat));
        QTest::mouseClick(pressed, Qt::LeftButton);
        QTest::mouseClick(&card.declineButton(), Qt::LeftButton);
        EXPECT_EQ(answers, QList<Answer>{c.answer});
    }

    QList<Answer> answers;
    ToolApprovalCard refused(request(u"open_link"_s, uR"({"url":"https://a@b.example/"})"_s, u"Open this link"_s,
                                     u"https://a@b.example/"_s),
                             [&](Answer a) { answers.append(a); });
    refused.answer(Answer::allowedOnce);
    EXPECT_TRUE(answers.isEmpty());
    refused.answer(Answer::declined);
    EXPECT_EQ(answers, QList<Answer>{Answer::declined});
}

TEST(ToolApprovalCardTest, OnlyAWebSearchShowsItsWholeDetail)
{
    const QString longQuery = u"\u201c"_s + QString(u"tide tables and moon phases "_s).repeated(30) + u"\u201d"_s;
    for (const QString& tool : {u"search_web"_s, u"run_shortcut"_s}) {
        SCOPED_TRACE(tool.toStdString());
        ToolApprovalCard card(request(tool, u"{}"_s, u"Verb"_s, longQuery), [](Answer) {});
        card.resize(360, card.heightForWidth(360) > 0 ? card.heightForWidth(360) : 300);
        card.show();
        QApplication::processEvents();
        const bool whole = tool == u"search_web"_s;
        EXPECT_EQ(card.detailLabel().maximumLines(), whole ? 0 : 3);
        EXPECT_EQ(card.detailLabel().text() == longQuery, whole);
        if (!whole) {
            EXPECT_TRUE(card.detailLabel().text().endsWith(QChar(0x2026)));
        }
    }
}

// A script's card shows the text the script will be given, as plain text, cut to a few lines; the
// card's accessible name keeps all of it.
TEST(ToolApprovalCardTest, AScriptsCardShowsItsInputAsPlainText)
{
    struct Case {
        const char* name;
        std::optional<QString> input;
    };
    const QString longInput = QString(u"milk, bread, eggs, butter, "_s).repeated(40);
    const std::vector<Case> cases{
        {"two lines", u"Buy milk\nand bread"_s},
        {"markup stays text", u"<b>not bold</b> <a href=\"https://example.com\">link</a>"_s},
        {"long", longInput},
        {"no input", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request asked = request(u"run_shortcut"_s, uR"({"name":"hello"})"_s, u"Run this shortcut"_s, u"\u201chello\u201d"_s);
        asked.input = c.input;
        ToolApprovalCard card(asked, [](Answer) {});
        card.resize(360, 300);
        card.resize(360, card.heightForWidth(360) > 0 ? card.heightForWidth(360) : 300);
        card.show();
        QApplication::processEvents();
        if (!c.input) {
            EXPECT_EQ(card.inputLabel(), nullptr);
            continue;
        }
        ASSERT_NE(card.inputLabel(), nullptr);
        const LineLimitedLabel& shown = *card.inputLabel();
        EXPECT_EQ(shown.textFormat(), Qt::PlainText);
        EXPECT_EQ(shown.fullText(), *c.input);
        EXPECT_EQ(shown.maximumLines(), 4);
        EXPECT_TRUE(shown.isVisible());
        if (c.input == longInput)
            EXPECT_TRUE(shown.text().endsWith(QChar(0x2026))) << shown.text().toStdString();
        else
            EXPECT_EQ(shown.text(), *c.input);
        EXPECT_TRUE(card.accessibleName().endsWith(*c.input)) << card.accessibleName().toStdString();
    }
}

// The link ability on a desktop that only records what it was asked to open.
class RecordingDesktop final : public DesktopActionService {
public:
    QString open(const QString& url) override
    {
        const std::lock_guard lock(mutex);
        opened.append(url);
        return u"Opened "_s + url;
    }
    QStringList openedLinks()
    {
        const std::lock_guard lock(mutex);
        return opened;
    }

private:
    std::mutex mutex;
    QStringList opened;
};

// A whole turn through the agent loop: the model asks to open a link, the card shows the request
// and its answer goes back to the waiting tool call.
class ToolApprovalCardTurnTest : public DiskChatFixture {
protected:
    ToolApprovalCardTurnTest()
        : web(std::make_shared<InMemoryKeychainService>(), std::make_shared<InMemorySettingsRepository>()),
          memory(settings, std::nullopt),
          tools(settings, memory, web, desktop, nullptr)
    {
        settings.setAbilitiesEnabled(true);
        settings.setDesktopActionsEnabled(true);
        router.setOfferedTools([this] { return tools.offeredTools(); });
        chat->installToolRegistryHandlers(tools);
        // The panel's part: a card for every pending request, its answer to the controller.
        // The card is taken down later: its own button may be the one that answered.
        watch = QObject::connect(chat.get(), &ChatViewModel::pendingApprovalChanged, chat.get(), [this] {
            if (card) {
                card->hide();
                card.release()->deleteLater();
            }
            if (const auto& pending = chat->pendingApproval()) {
                card = std::make_unique<ToolApprovalCard>(*pending, [this](Answer answer) {
                    chat->resolveApproval(answer);
                });
                card->show();
                ++cardsShown;
            }
        });
    }

    ~ToolApprovalCardTurnTest() override
    {
        QObject::disconnect(watch);
        card.reset();
    }

    // The model asks to open `url`, then answers with text once the tool's result is back.
    void scriptLinkTurn(const std::string& url)
    {
        server.script(Endpoint::chatCompletions,
                      Reply::sse({FakeModelServer::openAIToolFragment(0, "call_1", "open_link", R"({"url":")" + url + R"("})"),
                                  FakeModelServer::openAIFinish("tool_calls"), "[DONE]"}));
        server.script(Endpoint::chatCompletions, textReply({"Done."}));
    }

    WebAccessService web;
    MemoryStore memory;
    RecordingDesktop desktop;
    ToolRegistry tools;
    std::unique_ptr<ToolApprovalCard> card;
    QMetaObject::Connection watch;
    int cardsShown = 0;
};

TEST_F(ToolApprovalCardTurnTest, AllowRunsTheToolAndNotNowDeclinesIt)
{
    struct Case {
        const char* name;
        const char* button;
        bool opened;
    };
    for (const Case c : {Case{"allowed", "approvalAllow", true}, Case{"declined", "approvalDecline", false}}) {
        SCOPED_TRACE(c.name);
        const int before = cardsShown;
        const qsizetype openedBefore = desktop.openedLinks().size();
        scriptLinkTurn("https://example.com/tides");
        chat->setDraft(u"Open the tide page"_s);
        chat->send();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return card != nullptr || chat->turnsInFlight() == 0; }));
        ASSERT_NE(card, nullptr) << "the turn ended without asking";
        EXPECT_EQ(cardsShown, before + 1);
        EXPECT_EQ(card->verbLabel().text(), u"Open this link"_s);
        ASSERT_NE(card->destinationLabel(), nullptr);
        EXPECT_EQ(card->destinationLabel()->text(), u"https://example.com"_s);

        QTest::mouseClick(card->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        EXPECT_FALSE(chat->pendingApproval());
        EXPECT_EQ(card, nullptr) << "the card goes with the request";
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        EXPECT_EQ(desktop.openedLinks().size(), openedBefore + (c.opened ? 1 : 0));
        EXPECT_EQ(chat->messages().last()->content(), u"Done."_s);
        EXPECT_EQ(chat->messages().last()->status(), MessageStatus::delivered);
    }
    EXPECT_EQ(desktop.openedLinks(), QStringList{u"https://example.com/tides"_s});
}

TEST_F(ToolApprovalCardTurnTest, ALinkWithUserInformationCanOnlyBeDeclined)
{
    scriptLinkTurn("https://bank.example.com@evil.example/login");
    chat->setDraft(u"Open my bank"_s);
    chat->send();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return card != nullptr || chat->turnsInFlight() == 0; }));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isRefused());
    EXPECT_EQ(card->allowButton(), nullptr);
    QTest::mouseClick(&card->declineButton(), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_TRUE(desktop.openedLinks().isEmpty());
}

}  // namespace
}  // namespace ChatTest
