/*
 * Runs chat tests against a store on disk and a scripted model server, so that a test can look at
 * what was really written. The constructor starts the server and builds the view model over the
 * disk repository; sendAndWait then plays one whole turn. What reached the store is read back as
 * raw bytes or through a second PersistenceController on the same folder. A view model is replaced
 * or destroyed only after waiting for its turns to end.
 */
#pragma once

#include "ChatTurnFixture.h"

#include "support/FakeModelServer.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>

#include <algorithm>

namespace ChatTest {

using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;

// One event per piece, then the finish event and the [DONE] marker. `stallBefore` counts these
// events from 0: with {"first ", "second"} and 1, "first " is sent and the rest waits until the
// server's releaseStalls().
inline Reply textReply(const std::vector<std::string>& pieces, std::optional<std::size_t> stallBefore = std::nullopt)
{
    std::vector<std::string> lines;
    for (const std::string& piece : pieces)
        lines.push_back(FakeModelServer::openAIText(piece));
    lines.push_back(FakeModelServer::openAIFinish("stop"));
    lines.push_back("[DONE]");
    Reply reply = Reply::sse(lines);
    reply.stallBefore = stallBefore;
    return reply;
}

// A chat over a store on disk whose "sealing" leaves the words readable, so that any word that
// reaches the store's files can be found there.
class PlainSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override { return plain; }
    QString open(const QString& stored) const override { return stored; }
};

class DiskChatFixture : public ChatTurnFixture {
protected:
    DiskChatFixture()
        : diskPersistence(false, plainSealer, folder.path()),
          diskRepository(diskPersistence.mainContext(), [this] { return clock.now(); })
    {
        server.start();
        useServer(server.baseURL());
        restart();
    }

    // A new controller over the disk store, as at the application's start.
    void restart()
    {
        // Replacing the view model under a running turn would pull it away from that turn, so the
        // turn is stopped and the event loop runs until none is left.
        if (chat) {
            chat->stopResponding();
            TestSupport::processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        }
        chat = std::make_unique<ChatViewModel>(diskRepository, router, settings, speech, tts, importer,
                                               notifications, companion, clock);
        chat->setReplySpeaking(&speaker);
        chat->setReplyNotifying(&notifier);
        chat->setIsWindowInFront(true);
    }

    ~DiskChatFixture() override
    {
        // A reply still held by the server is let go first, so that it cannot hold up the wait for
        // the turns below.
        server.releaseStalls();
        if (!chat)
            return;
        chat->stopResponding();
        TestSupport::processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        // `chat` belongs to the base class and would outlive this class's members, among them the
        // repository it was built over, so it is destroyed here.
        chat.reset();
    }

    // Sends `text` and waits until its reply ends.
    ChatMessage* sendAndWait(const QString& text, const std::vector<std::string>& reply)
    {
        server.script(Endpoint::chatCompletions, textReply(reply));
        chat->setDraft(text);
        chat->send();
        // Relies on send() adding the reply's message before it returns; the text arrives in it
        // later.
        ChatMessage* answer = chat->messages().last();
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        return answer;
    }

    // Puts a message straight into the Ghost chat.
    void addGhostMessage(const QString& text, MessageRole role = MessageRole::user,
                         MessageStatus status = MessageStatus::delivered)
    {
        Conversation* ghost = chat->ghostConversation();
        // A failed ASSERT leaves this helper only, and the calling test goes on.
        ASSERT_NE(ghost, nullptr);
        ghost->addMessage(new ChatMessage(plainSealer, QUuid::createUuid(), role, text, clock.now(), status,
                                          std::nullopt, std::nullopt, ghost));
    }

    // A stored conversation with one message (none when `withMessage` is false), saved; updated
    // `minutesFromNow` after the clock's time.
    Conversation* storedConversation(const QString& title, bool withMessage = true, int minutesFromNow = 0)
    {
        const QDateTime at = clock.now().addSecs(60 * minutesFromNow);
        auto* conversation = new Conversation(plainSealer, QUuid::createUuid(), title, at);
        if (withMessage) {
            conversation->addMessage(new ChatMessage(plainSealer, QUuid::createUuid(), MessageRole::user, title, at,
                                                     MessageStatus::delivered, std::nullopt, std::nullopt,
                                                     conversation));
        }
        diskRepository.context().insert(conversation);
        diskRepository.save();
        return conversation;
    }

    // Every byte of the store's files (the database and its journals).
    QByteArray storeBytes() const
    {
        QByteArray bytes;
        QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be opened adds nothing, so the absence of a word proves something
            // only if a word known to be stored is found.
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    // The stored conversations as another connection reads them.
    QList<Conversation::Stored> reopenedStore() const
    {
        // A second controller sees what was saved, not what merely sits in diskRepository's
        // context. Values are returned, not pointers, because its conversations end with it.
        PersistenceController reopened(false, plainSealer, folder.path());
        QList<Conversation::Stored> stored;
        for (const Conversation* c : reopened.mainContext().conversations())
            stored.append(c->stored());
        return stored;
    }

    int storedCopies(const QUuid& id) const
    {
        // 0 means never saved; 2 would mean a keep saved twice.
        return int(std::ranges::count_if(reopenedStore(), [&](const Conversation::Stored& s) { return s.id == id; }));
    }

    // The order matters: the store needs the sealer and the folder, and the repository needs the
    // store. Destruction runs the other way, so the store closes before its folder goes.
    PlainSealer plainSealer;
    TestSupport::TemporaryFolder folder;
    PersistenceController diskPersistence;
    ConversationRepository diskRepository;
    FakeModelServer server;
};

}  // namespace ChatTest
