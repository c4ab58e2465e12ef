// The figure of a waiting reply's progress row: the companion, thinking, while the art store holds
// art, the orb otherwise; in the row alone and in the transcript as the store's art comes and goes.

#include "chat/ChatTurnFixture.h"

#include "companion/CompanionArtStore.h"
#include "support/TemporaryFolder.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/TypingIndicatorView.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

// Three opaque frames of one colour each, a tenth of a second apart.
AnimatedArt threeColours()
{
    AnimatedArt art;
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
        QImage frame(40, 40, QImage::Format_ARGB32_Premultiplied);
        frame.fill(colour);
        art.frames.push_back(frame);
        art.delays.push_back(0.1);
    }
    return art;
}

// The colour at the middle of the row's figure, painted `onScreenSeconds` after it came on screen.
QColor figureCentre(const TypingIndicatorView& row, double onScreenSeconds)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QSizeF size = row.size(now);
    QImage image(size.toSize() + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        row.paint(painter, QPointF(0, 0), QPalette(), now, onScreenSeconds);
    }
    return image.pixelColor(int(row.figureSize() / 2), int(size.height() / 2));
}

TEST(ReplyProgressFigureTest, DrawsTheCompanionThinkingWhileArtIsLoadedAndTheOrbOtherwise)
{
    TypingIndicatorView row(ReplyIndicator::dots(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(row.showsCompanion());
    EXPECT_EQ(row.figureSize(), TypingIndicatorView::orbSize);
    EXPECT_EQ(row.companionFrameIndex(0), -1);
    const qreal orbHeight = row.size(QDateTime::currentDateTimeUtc()).height();

    EXPECT_FALSE(row.setArt(AnimatedArt{})) << "art without frames keeps the orb";
    EXPECT_FALSE(row.showsCompanion());

    EXPECT_TRUE(row.setArt(threeColours()));
    ASSERT_TRUE(row.showsCompanion());
    EXPECT_EQ(row.figureSize(), TypingIndicatorView::companionSize);
    EXPECT_GT(row.size(QDateTime::currentDateTimeUtc()).height(), orbHeight);

    // Frames of 0.1 s played at the thinking pace (0.55): each shows for about 0.18 s on screen.
    struct Case {
        double seconds;
        int frame;
        QColor colour;
    };
    const Case cases[] = {
        {0, 0, Qt::red}, {0.17, 0, Qt::red}, {0.19, 1, Qt::green}, {0.37, 2, Qt::blue}, {0.56, 0, Qt::red},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row.companionFrameIndex(c.seconds), c.frame) << c.seconds;
        EXPECT_EQ(figureCentre(row, c.seconds).rgb(), c.colour.rgb()) << c.seconds;
    }

    EXPECT_TRUE(row.setArt(std::nullopt));
    EXPECT_EQ(row.figureSize(), TypingIndicatorView::orbSize);
    EXPECT_NE(figureCentre(row, 0).rgb(), QColor(Qt::red).rgb());
}

class ReplyProgressTranscriptTest : public ChatTurnFixture {
protected:
    void SetUp() override
    {
        QDir().mkpath(artFolder());
        chat->newConversation();
        Conversation* conversation = chat->currentConversation();
        ASSERT_NE(conversation, nullptr);
        repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Hello"_s,
                                                 clock.now(), MessageStatus::delivered),
                                 conversation);
        repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(),
                                                 clock.now(), MessageStatus::pending),
                                 conversation);
        chat->openConversation(conversation->id());
        transcript = std::make_unique<ChatTranscriptView>(*chat, ChatTextSize::medium,
                                                          ChatTranscriptView::panelColumnWidth, clock);
        transcript->resize(640, 400);
        transcript->show();
        transcript->flushChanges();
    }

    QString artFolder() const { return folder.path() + u"/art"_s; }
    ChatMessageView& waiting() { return *transcript->messageView(1); }
    qreal waitingHeight() { return transcript->messageRect(1).height(); }

    TestSupport::TemporaryFolder folder;
    std::unique_ptr<ChatTranscriptView> transcript;
};

TEST_F(ReplyProgressTranscriptTest, TheWaitingReplyFollowsTheArtOfTheStore)
{
    ASSERT_EQ(waiting().bubble(), ChatMessageView::Bubble::progress);
    EXPECT_FALSE(waiting().progressRow().showsCompanion()) << "no store: the orb";
    const qreal orbHeight = waitingHeight();

    CompanionArtStore store(settings, artFolder(), folder.path() + u"/cache"_s);
    ASSERT_FALSE(store.art().has_value());
    transcript->setArtStore(&store);
    EXPECT_FALSE(waiting().progressRow().showsCompanion()) << "a store without art: the orb";

    // The companion's art arrives: the row shows it and grows to the companion's height.
    ASSERT_TRUE(QFile::copy(u":/companion/Companion.gif"_s, artFolder() + u"/companion.gif"_s));
    store.rescan(artFolder());
    store.selectFirstAvailable();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return store.art() && !store.art()->isEmpty(); }));
    transcript->flushChanges();
    EXPECT_TRUE(waiting().progressRow().showsCompanion());
    EXPECT_GE(waiting().progressRect(ChatTranscriptView::panelColumnWidth, clock.now()).height(),
              TypingIndicatorView::companionSize + 2 * ChatMessageView::progressVerticalInset);
    EXPECT_GT(waitingHeight(), orbHeight);

    // A reply that starts waiting after the art came shows the companion from its first paint. The
    // message goes straight into the store, so the conversation is opened again to list it.
    repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(),
                                             clock.now(), MessageStatus::pending),
                             chat->currentConversation());
    chat->openConversation(chat->currentConversation()->id());
    transcript->flushChanges();
    ASSERT_EQ(transcript->messageCount(), 3);
    EXPECT_TRUE(transcript->messageView(2)->progressRow().showsCompanion());

    // Without the store again, both rows go back to the orb and its height.
    transcript->setArtStore(nullptr);
    EXPECT_FALSE(waiting().progressRow().showsCompanion());
    EXPECT_FALSE(transcript->messageView(2)->progressRow().showsCompanion());
    EXPECT_EQ(waitingHeight(), orbHeight);
}

}  // namespace
}  // namespace ChatTest
