/*
 * Checks what TurnLauncher::request() takes from a chat, its history and a token limit when it
 * builds the request for a turn. The fixture owns the messages and documents and puts plain
 * pointers to them into the chat, which each case resets before filling it again. No turn is run:
 * the tests only read the returned request and the chat's id.
 */
#include "chat/TurnLauncher.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Shared by the user's message and the document it points at; the two are linked only through this
// id.
const QUuid attachedID = QUuid::fromString(u"5B0F0C57-1C0E-4A8B-9B3E-6B2D1C7D9A01"_s);

// The messages and documents of one chat, as the main thread holds them when a turn starts.
class TurnLauncherTest : public ::testing::Test {
protected:
    // The chat gets a plain pointer, which stays valid when the vector grows, since only the
    // owning pointers move. An attachment name is set only together with an id.
    ChatMessage* add(MessageRole role, const QString& content, MessageStatus status,
                     std::optional<QUuid> attachment = std::nullopt)
    {
        m_messages.push_back(std::make_unique<ChatMessage>(
            sealer, QUuid::createUuid(), role, content, QDateTime::currentDateTimeUtc(), status, attachment,
            attachment ? std::optional<QString>(u"attached"_s) : std::nullopt));
        chat.messages.append(m_messages.back().get());
        return m_messages.back().get();
    }

    void addDocument(const QUuid& id, const QString& extension)
    {
        m_documents.push_back(std::make_unique<ImportedDocument>(sealer, id, u"attached"_s, extension, 10, 10, false,
                                                                 QDateTime::currentDateTimeUtc()));
        chat.documents.append(m_documents.back().get());
    }

    // Declared before the messages and documents that are built with it, so it is destroyed after
    // them.
    TestSupport::FakeTextSealer sealer;
    TurnLauncher::Chat chat;

private:
    std::vector<std::unique_ptr<ChatMessage>> m_messages;
    std::vector<std::unique_ptr<ImportedDocument>> m_documents;
};

TEST_F(TurnLauncherTest, TheRequestCarriesTheImagesOfTheEarlierMessagesAndOfTheHistory)
{
    struct Case {
        const char* name;
        QString documentExtension;  // of the document the user's message points at
        bool imageInHistory;
        bool carriesImage;
    };
    const Case cases[] = {
        // The empty reply being filled is not an earlier message: the image was just sent.
        {"image just sent", ImportedDocument::imageExtension(), false, true},
        {"document just sent", u"pdf"_s, false, false},
        {"image only in the history", u"pdf"_s, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the pointers of the previous case. Each case adds a document under the same id, so
        // a leftover one would make the lookup ambiguous.
        chat = {};
        addDocument(attachedID, c.documentExtension);
        add(MessageRole::user, u"What is this?"_s, MessageStatus::delivered, attachedID);
        ChatMessage* reply = add(MessageRole::assistant, QString(), MessageStatus::pending);
        QList<ContextBuilder::HistoryItem> history{{MessageRole::user, u"What is this?"_s, {}}};
        // This case attaches a pdf, so the history is the only place an image can come from. In
        // the first case it is the other way round: an image document and a history without
        // images.
        if (c.imageInHistory)
            history.first().images = {u"data:image/jpeg;base64,AAAA"_s};

        const TurnRequest request = TurnLauncher::request(chat, reply, false, history, std::nullopt);
        EXPECT_EQ(request.carrying.contains(SensitiveData::image), c.carriesImage);
        // The history goes into the request unchanged, images included.
        EXPECT_EQ(request.history, history);
    }
}

TEST_F(TurnLauncherTest, TheRequestNamesItsChatAndKeepsGhostChatsOutOfMemory)
{
    Conversation conversation(sealer, QUuid::createUuid(), u"Trip"_s, QDateTime::currentDateTimeUtc());
    conversation.setRollingSummary(u"Planning a trip to Lisbon."_s);
    for (const bool ghost : {false, true}) {
        SCOPED_TRACE(ghost);
        chat = {&conversation, {}, {}, ghost};
        ChatMessage* reply = add(MessageRole::assistant, u"Cut off"_s, MessageStatus::delivered);
        const TurnRequest request = TurnLauncher::request(chat, reply, true, {}, 512);
        EXPECT_EQ(request.memoryEligible, !ghost);
        // Ghost mode only shuts out memory. The summary of the chat itself is still sent, and so
        // is the token limit.
        EXPECT_EQ(request.rollingSummary, u"Planning a trip to Lisbon."_s);
        EXPECT_EQ(request.maxTokens, 512);
    }
    // The id is written without braces and in upper case, so a key built with Qt's lower-case form
    // would not match it.
    EXPECT_EQ(TurnLauncher::chatID(&conversation),
              u"chat:"_s + conversation.id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(TurnLauncher::chatID(nullptr));
    // A chat without a conversation, and even without a reply, still yields a request; its summary
    // is absent.
    chat = {};
    EXPECT_FALSE(TurnLauncher::request(chat, nullptr, false, {}, std::nullopt).rollingSummary);
}

}  // namespace
