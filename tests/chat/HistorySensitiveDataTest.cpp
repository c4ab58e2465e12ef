/*
 * Builds small chat histories, sealed with a fake sealer, and checks which kinds of sensitive data
 * are found in them. The helpers user, reply and systemMessage make plain items, history() seals
 * them into a History that owns the messages, and carried() passes those messages to
 * sensitiveDataInMessages with a set of image document IDs. The result depends on message order,
 * reply status and text, attachment names and IDs, and tool summary lines. The tests vary these in
 * turn: first the message content, then the sealer's lock, then the image IDs.
 */
#include "chat/HistorySensitiveData.h"

#include "app/ChatMessage.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

using namespace Qt::StringLiterals;

// Kinds print by name in failure messages.
[[maybe_unused]] static void PrintTo(SensitiveData kind, std::ostream* out) { *out << toRaw(kind).toStdString(); }

namespace {

using HistorySensitiveData::sensitiveDataInMessages;

// The screen is marked by this attachment name alone, with no attachment ID. The text has to equal
// the name the detection looks for, or the cases that expect screenText from an attachment fail.
const QString screenAttachment = u"What's on your screen"_s;
const QUuid photoID = QUuid::fromString(u"5B0F0C57-1C0E-4A8B-9B3E-6B2D1C7D9A01"_s);
// Left out of the default set in carried(), so an attachment with this ID is a document but not an
// image.
const QUuid pdfID = QUuid::fromString(u"0E6A4C2B-7F1D-4E55-8C0A-2A9B3D4C5E6F"_s);

// One message of a history, as the store would hold it.
struct Item {
    // Items are filled by position in the helpers and in the tables, so moving a field changes
    // what those initialisers mean.
    MessageRole role;
    QString content;
    MessageStatus status = MessageStatus::delivered;
    std::optional<QString> attachmentName = std::nullopt;
    std::optional<QUuid> attachmentID = std::nullopt;
    std::optional<QString> toolSummary = std::nullopt;
};

Item user(const QString& text, std::optional<QString> attachmentName = std::nullopt,
          std::optional<QUuid> attachmentID = std::nullopt)
{
    return Item{MessageRole::user, text, MessageStatus::delivered, std::move(attachmentName), attachmentID};
}

// An empty text stands for a reply that came back with nothing, and the status is separate from
// it: a failed reply may still have partial text.
Item reply(const QString& text, MessageStatus status = MessageStatus::delivered,
           std::optional<QString> toolSummary = std::nullopt)
{
    return Item{MessageRole::assistant, text, status, std::nullopt, std::nullopt, std::move(toolSummary)};
}

Item systemMessage(const QString& text) { return Item{MessageRole::system, text}; }

// Messages sealed with a stand-in vault that can be locked afterwards.
class History {
public:
    explicit History(std::initializer_list<Item> items)
    {
        // Messages are appended in the order given, which matters because a question is judged by
        // what follows it.
        for (const Item& item : items) {
            // The constructor takes the attachment ID before the name, the reverse of their order
            // in Item.
            auto message = std::make_unique<ChatMessage>(sealer, QUuid::createUuid(), item.role, item.content,
                                                         QDateTime::currentDateTimeUtc(), item.status,
                                                         item.attachmentID, item.attachmentName);
            if (item.toolSummary)
                message->setToolSummary(item.toolSummary);
            // The plain pointer is taken before the move empties message. It stays valid while
            // m_owned grows, since the vector moves the unique_ptr and not the ChatMessage it
            // points to.
            m_list.append(message.get());
            m_owned.push_back(std::move(message));
        }
    }

    SensitiveDataSet carried(const QSet<QUuid>& imageIDs = {photoID}) const
    {
        return sensitiveDataInMessages(m_list, imageIDs);
    }

    // Public so that a test can lock it after the messages are sealed. It is declared before
    // m_owned because members are destroyed in reverse order, which keeps the sealer alive until
    // the messages are gone.
    TestSupport::FakeTextSealer sealer;

private:
    std::vector<std::unique_ptr<ChatMessage>> m_owned;
    QList<ChatMessage*> m_list;
};

struct HistoryCase {
    const char* description;
    // Shared because the vector copies its cases out of an initializer list, and a History can't
    // be copied while it owns its messages through unique_ptr.
    std::shared_ptr<History> history;
    SensitiveDataSet expected;
};

// With no arguments the pack gives an empty list, so history() is a chat without messages.
template <typename... Items>
std::shared_ptr<History> history(Items... items)
{
    return std::make_shared<History>(std::initializer_list<Item>{items...});
}

// A screen or image on a user message counts if that message is the last one, or if a reply with
// text answers it before the next user message. A failed reply doesn't answer even with partial
// text, while a cancelled one with text does, and system messages in between are passed over.
// Apart from this pairing, a tool summary line counts on any message, whatever its role or status.
TEST(HistorySensitiveData, CountsMaterialTheChatCarries)
{
    const SensitiveDataSet none;
    const SensitiveDataSet screen{SensitiveData::screenText};
    const SensitiveDataSet image{SensitiveData::image};
    const SensitiveDataSet both{SensitiveData::screenText, SensitiveData::image};
    // Summaries are compared line by line. "Searching the web…\nLooked at your screen\nRead
    // example.com" counts through its second line, while a longer line, or one with a leading
    // space and a small l, does not match.
    const std::vector<HistoryCase> cases{
        {"no messages", history(), none},
        {"the turn's own question carries the screen", history(user(u"What is this?"_s, screenAttachment)), screen},
        {"screen answered with text", history(user(u"What is this?"_s, screenAttachment), reply(u"A form."_s)), screen},
        {"screen whose reply failed, then a plain question",
         history(user(u"What is this?"_s, screenAttachment), reply(u"Partial"_s, MessageStatus::failed),
                 user(u"Hello"_s)),
         none},
        {"screen whose reply failed is the last message",
         history(user(u"What is this?"_s, screenAttachment), reply(u"Partial"_s, MessageStatus::failed)), none},
        {"screen whose reply came back empty", history(user(u"What is this?"_s, screenAttachment), reply(QString()),
                                                        user(u"Hello"_s)),
         none},
        {"cancelled reply with text still answered it",
         history(user(u"What is this?"_s, screenAttachment), reply(u"It is"_s, MessageStatus::cancelled),
                 user(u"Hello"_s)),
         screen},
        {"image answered with text", history(user(u"Describe"_s, std::nullopt, photoID), reply(u"A cat."_s)), image},
        {"image followed by another question before any answer",
         history(user(u"Describe"_s, std::nullopt, photoID), user(u"Never mind"_s), reply(u"Sure."_s)), none},
        {"a document that is not an image", history(user(u"Summarise"_s, u"report.pdf"_s, pdfID), reply(u"Done."_s)),
         none},
        {"screen and image on one message, last", history(user(u"Compare"_s, screenAttachment, photoID)), both},
        {"earlier screen answered, image now",
         history(user(u"What is this?"_s, screenAttachment), reply(u"A form."_s),
                 user(u"And this?"_s, std::nullopt, photoID)),
         both},
        {"a system message between question and reply keeps the pairing",
         history(user(u"What is this?"_s, screenAttachment), systemMessage(u"Note"_s), reply(u"A form."_s)), screen},
        {"the screen attachment name on a reply or a system message is not looked at",
         history(Item{MessageRole::assistant, u"Here"_s, MessageStatus::delivered, screenAttachment},
                 Item{MessageRole::system, u"Note"_s, MessageStatus::delivered, screenAttachment}),
         none},
        {"a finished screen read in a failed, empty reply counts",
         history(user(u"Look"_s), reply(QString(), MessageStatus::failed,
                                        u"Searching the web\u2026\nLooked at your screen\nRead example.com"_s)),
         screen},
        {"a finished screen read counts on any message",
         history(Item{MessageRole::user, u"Hi"_s, MessageStatus::delivered, std::nullopt, std::nullopt,
                      u"Looked at your screen"_s}),
         screen},
        {"a screen read that ran or failed does not count",
         history(user(u"Look"_s),
                 reply(u"Sorry"_s, MessageStatus::delivered, u"Looking at your screen\u2026\nCouldn't read the screen"_s)),
         none},
        {"the line must match whole",
         history(reply(u"Ok"_s, MessageStatus::delivered, u"Looked at your screen twice\n looked at your screen"_s)),
         none},
    };
    for (const HistoryCase& c : cases)
        EXPECT_EQ(c.history->carried(), c.expected) << c.description;
}

// While the local data is locked every sealed text opens to nothing: the attachment name and the
// tool summary no longer match, and a reply counts as empty. The attachment id is not sealed.
TEST(HistorySensitiveData, SealedTextsThatDoNotOpenReadAsEmpty)
{
    struct LockedCase {
        const char* description;
        std::shared_ptr<History> history;
        SensitiveDataSet unlocked;
        SensitiveDataSet locked;
    };
    // The two image cases differ only in the reply. When locked, "A cat." reads as empty, so the
    // answered image drops out, but an image on the last message needs no reply and is still found
    // by its ID.
    const std::vector<LockedCase> cases{
        {"screen attachment, last", history(user(u"What is this?"_s, screenAttachment)),
         {SensitiveData::screenText}, {}},
        {"finished screen read",
         history(reply(u"Ok"_s, MessageStatus::delivered, u"Looked at your screen"_s)),
         {SensitiveData::screenText}, {}},
        {"image answered with text", history(user(u"Describe"_s, std::nullopt, photoID), reply(u"A cat."_s)),
         {SensitiveData::image}, {}},
        {"image, last", history(user(u"Describe"_s, std::nullopt, photoID)), {SensitiveData::image},
         {SensitiveData::image}},
    };
    for (const LockedCase& c : cases) {
        EXPECT_EQ(c.history->carried(), c.unlocked) << c.description;
        // The same messages are read again after locking, so the sealer has to be unlocked for the
        // first check. The case is const, but the History behind its shared_ptr is not, which
        // allows this change.
        c.history->sealer.locked = true;
        EXPECT_EQ(c.history->carried(), c.locked) << c.description << " (locked)";
    }
}

TEST(HistorySensitiveData, ImagesCountOnlyByTheGivenDocumentIDs)
{
    const auto described = history(user(u"Describe"_s, std::nullopt, photoID), reply(u"A cat."_s));
    // The braces pass an empty set; they don't select the default argument with photoID.
    EXPECT_EQ(described->carried({}), SensitiveDataSet());
    EXPECT_EQ(described->carried({pdfID}), SensitiveDataSet());
    EXPECT_EQ(described->carried({pdfID, photoID}), SensitiveDataSet{SensitiveData::image});
}

}  // namespace
