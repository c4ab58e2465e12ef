// One message's layout: which items it shows for each role and status, the provenance line of each
// place, the progress row, and the painted links.

#include "app/ChatMessage.h"
#include "ui/answers/CodeBlockView.h"
#include "ui/chat/ChatMessageView.h"
#include "ui/chat/TypingDotsView.h"
#include "ui/chat/TypingIndicatorView.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using Item = ChatMessageView::Item;
using Bubble = ChatMessageView::Bubble;
using Fields = ChatMessageView::Fields;

namespace {

// Builds a message with the parts the tests vary most. The parts not set here keep their defaults,
// so a case that wants an attachment, a place or a damaged text must add it, usually through
// with().
Fields fields(MessageRole role, MessageStatus status, QString content)
{
    Fields made;
    // The id is new on every call. Tests that change a message already in a view therefore start
    // from view.fields(), so that the id stays the same and the intended part is the one that
    // differs.
    made.id = QUuid::createUuid();
    made.role = role;
    made.status = status;
    // A fixed UTC moment keeps the results independent of the clock and time zone of the machine.
    // The progress test below adds seconds to it to get its "now".
    made.createdAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    made.content = std::move(content);
    return made;
}

struct ItemsCase {
    // Becomes the last part of the test's name through the lambda at the end of the suite.
    // GoogleTest accepts only letters, digits and underscores there, and no two cases of a suite
    // may share a name.
    const char* name;
    Fields fields;
    // True in one case, a failed reply, where the expected list gains nothing by it: Retry is a
    // link inside the message, not an item of its own.
    bool offersRetry;
    // Together with hitTokenLimit on a delivered reply, this is what brings in the length limit
    // note. Most cases pass true, so that a missing note is owed to the role, the status or the
    // damage.
    bool offersContinue;
    // Compared as a whole list, so a missing item, an extra one and two in the wrong order all
    // fail the case.
    QList<Item> items;
};

// Takes the base by value and returns the changed copy. That is why the shared constant
// `delivered` can be the base of several cases without one case's change reaching the next.
Fields with(Fields base, const std::function<void(Fields&)>& change)
{
    change(base);
    return base;
}

// A place that does give a provenance line, as the DeliveredEverything case shows. Where another
// case sets it and expects no line, the cause is the role, the status, the empty text or the
// damage, not the place.
const ProofLedgerPlace localPlace = ProofLedgerPlace::thisMac(u"llama3.2:3b"_s);

class ItemsTest : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(ItemsTest, ShowsTheItemsOfItsRoleAndStatusInOrder)
{
    // The cases differ in data alone; itemsFor is static, so no view is built and no layout takes
    // part in the result.
    const ItemsCase& c = GetParam();
    EXPECT_EQ(ChatMessageView::itemsFor(c.fields, c.offersRetry, c.offersContinue), c.items);
}

const Fields delivered = fields(MessageRole::assistant, MessageStatus::delivered, u"Answer"_s);

INSTANTIATE_TEST_SUITE_P(
    RolesAndStatuses, ItemsTest,
    ::testing::Values(
        ItemsCase{"UserMessage", fields(MessageRole::user, MessageStatus::delivered, u"Hi"_s), false, true,
                  {Item::bubble}},
        ItemsCase{"UserWithAttachment",
                  with(fields(MessageRole::user, MessageStatus::delivered, u"Look"_s),
                       [](Fields& f) { f.attachmentName = u"notes.pdf"_s; }),
                  false, true, {Item::attachmentLabel, Item::bubble}},
        ItemsCase{"AnEmptyAttachmentNameStillShowsTheLabel",
                  with(fields(MessageRole::user, MessageStatus::delivered, u"Look"_s),
                       [](Fields& f) { f.attachmentName = QString(); }),
                  false, true, {Item::attachmentLabel, Item::bubble}},
        ItemsCase{"SystemMessage", fields(MessageRole::system, MessageStatus::delivered, u"Note"_s), false, true,
                  {Item::bubble}},
        ItemsCase{"PendingReply", fields(MessageRole::assistant, MessageStatus::pending, {}), false, true,
                  {Item::bubble}},
        ItemsCase{"StreamingWithoutTextKeepsTheProgressRow",
                  with(fields(MessageRole::assistant, MessageStatus::streaming, {}),
                       [](Fields& f) { f.abilityLog = u"Searching the web…"_s; }),
                  false, true, {Item::abilityLog, Item::bubble}},
        ItemsCase{"DeliveredEverything",
                  with(delivered,
                       [](Fields& f) {
                           // Sets each optional part at once, so this one case fixes the complete
                           // order from top to bottom: attachment, ability log, bubble, source
                           // chips, length limit note, provenance.
                           f.attachmentName = u"a.txt"_s;
                           f.abilityLog = u"Searched the web"_s;
                           f.sourceDomains = QStringList{u"example.com"_s};
                           // Shows its note here because the reply is delivered and continuing is
                           // offered. The next two cases take away one of these conditions each
                           // and lose the note.
                           f.hitTokenLimit = true;
                           f.place = localPlace;
                       }),
                  false, true,
                  {Item::attachmentLabel, Item::abilityLog, Item::bubble, Item::sourceChips, Item::lengthLimitNote,
                   Item::provenanceLine}},
        ItemsCase{"LengthLimitNeedsContinue",
                  with(delivered, [](Fields& f) { f.hitTokenLimit = true; }), false, false, {Item::bubble}},
        ItemsCase{"LengthLimitWaitsForDelivery",
                  with(fields(MessageRole::assistant, MessageStatus::streaming, u"Part"_s),
                       [](Fields& f) {
                           // Both this flag and the sources are known while the reply still
                           // streams, yet neither adds an item before delivery.
                           f.hitTokenLimit = true;
                           f.sourceDomains = QStringList{u"example.com"_s};
                       }),
                  false, true, {Item::bubble}},
        ItemsCase{"EmptySourceListShowsNoChips",
                  with(delivered, [](Fields& f) { f.sourceDomains = QStringList(); }), false, true, {Item::bubble}},
        ItemsCase{"CancelledWithText",
                  with(fields(MessageRole::assistant, MessageStatus::cancelled, u"Half"_s),
                       [](Fields& f) {
                           // A stopped reply that has text keeps its provenance line, below the
                           // stopped note, but its sources give no chips.
                           f.place = localPlace;
                           f.sourceDomains = QStringList{u"example.com"_s};
                       }),
                  false, true, {Item::bubble, Item::stoppedNote, Item::provenanceLine}},
        ItemsCase{"CancelledWithoutText",
                  with(fields(MessageRole::assistant, MessageStatus::cancelled, {}),
                       [](Fields& f) {
                           // With no text there is no bubble, and the place then gives no
                           // provenance line either, although it is set. The ability log does not
                           // depend on the text and stays.
                           f.abilityLog = u"Read a page"_s;
                           f.place = localPlace;
                       }),
                  false, true, {Item::abilityLog, Item::stoppedNote}},
        ItemsCase{"FailedNeverShowsProvenance",
                  with(fields(MessageRole::assistant, MessageStatus::failed, u"Partial"_s),
                       [](Fields& f) {
                           // Place, sources and token limit are all set, with Retry and Continue
                           // both offered, to show that the failed status outweighs them: the
                           // bubble and the failure note remain.
                           f.place = localPlace;
                           f.sourceDomains = QStringList{u"example.com"_s};
                           f.hitTokenLimit = true;
                       }),
                  true, true, {Item::bubble, Item::failureNote}},
        ItemsCase{"FailedWithoutText", fields(MessageRole::assistant, MessageStatus::failed, {}), false, true,
                  {Item::failureNote}},
        ItemsCase{"RefusedPrivateCloudHasNoProvenance",
                  with(delivered, [](Fields& f) { f.place = ProofLedgerPlace::enclaveRefused(u"m"_s); }), false,
                  true, {Item::bubble}},
        ItemsCase{"DamagedReplyShowsItsLineAndNoKeepGoing",
                  with(fields(MessageRole::assistant, MessageStatus::delivered, {}),
                       [](Fields& f) {
                           // The content is empty, which in a delivered reply would mean no
                           // bubble. The damage flag brings the bubble back to hold its line, and
                           // drops the length limit note and the provenance line; the chips stay.
                           f.contentDamaged = true;
                           f.hitTokenLimit = true;
                           f.place = localPlace;
                           f.sourceDomains = QStringList{u"example.com"_s};
                       }),
                  false, true, {Item::bubble, Item::sourceChips}},
        ItemsCase{"DamagedUserMessage",
                  with(fields(MessageRole::user, MessageStatus::delivered, {}), [](Fields& f) { f.contentDamaged = true; }),
                  false, true, {Item::bubble}},
        ItemsCase{"UserMessagesHaveNoProvenance",
                  with(fields(MessageRole::user, MessageStatus::delivered, u"Hi"_s),
                       [](Fields& f) { f.place = localPlace; }),
                  false, true, {Item::bubble}}),
    [](const ::testing::TestParamInfo<ItemsCase>& testCase) { return std::string(testCase.param.name); });

// Empty text means progress while a reply is pending or streaming and no bubble once it has ended.
// The first character is enough to turn a streaming reply's bubble from progress to text.
TEST(MessageBubbleTest, HoldsTheProgressRowOnlyWhileAReplyWithoutTextRuns)
{
    const struct {
        MessageStatus status;
        // An empty literal converts to a string that is empty but not null, whereas the item cases
        // above pass a null string. Both have to count as "no text".
        const char* content;
        Bubble bubble;
    } cases[] = {
        {MessageStatus::pending, "", Bubble::progress},   {MessageStatus::streaming, "", Bubble::progress},
        {MessageStatus::streaming, "a", Bubble::text},    {MessageStatus::delivered, "", Bubble::none},
        {MessageStatus::cancelled, "", Bubble::none},     {MessageStatus::failed, "", Bubble::none},
        {MessageStatus::delivered, "Hi", Bubble::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatMessageView::bubbleFor(fields(MessageRole::assistant, c.status, QString::fromUtf8(c.content))),
                  c.bubble)
            << toRaw(c.status).toStdString() << " \"" << c.content << '"';
    }
}

// Stored text that is damaged shows its line in the bubble whatever the status (a reply left pending
// by a process that ended shows no progress for it), wrapped within the column, and is read out.
TEST(MessageBubbleTest, ADamagedMessageSaysSoInItsBubble)
{
    // The text is empty in each round, so without the flag these statuses would give progress or
    // no bubble at all. The damage is expected to win over all five.
    for (const MessageStatus status : {MessageStatus::delivered, MessageStatus::pending, MessageStatus::streaming,
                                       MessageStatus::cancelled, MessageStatus::failed}) {
        SCOPED_TRACE(toRaw(status).toStdString());
        Fields damaged = fields(MessageRole::assistant, status, {});
        damaged.contentDamaged = true;
        EXPECT_EQ(ChatMessageView::bubbleFor(damaged), Bubble::damaged);
    }
    Fields damaged = fields(MessageRole::assistant, MessageStatus::delivered, {});
    damaged.contentDamaged = true;
    ChatMessageView view(damaged);
    // The line is read after the speaker's name like ordinary text, although the message's content
    // is empty.
    EXPECT_EQ(view.accessibleName(), u"Lumaret: This message could not be opened: its stored copy is damaged."_s);
    EXPECT_FALSE(view.hasText()) << "nothing to select or copy";
    // A wide and a narrow column: the second is too narrow for the line, so the same bounds are
    // checked with wrapped text.
    for (const qreal width : {600.0, 160.0}) {
        SCOPED_TRACE(width);
        const QRectF bubble = view.itemRect(Item::bubble, width);
        // The two insets alone would be the height of an empty bubble. Asking for more than 8
        // units beyond them makes sure that room for text was laid out.
        EXPECT_GT(bubble.height(), 2 * ChatMessageView::textVerticalInset + 8);
        EXPECT_GE(bubble.left(), 0);
        // The damaged line obeys the same limit as a reply's text: it leaves sideSpace free at the
        // right of the column.
        EXPECT_LE(bubble.right(), width - ChatMessageView::sideSpace);
        // The bubble is the last item here, so its bottom edge ends the message. The height is
        // rounded up to a whole number so that a fractional last row is not cut off.
        EXPECT_EQ(view.heightForWidth(width), std::ceil(bubble.bottom()));
    }
    EXPECT_GT(view.heightForWidth(160), view.heightForWidth(600)) << "the line wraps in a narrow column";
}

// A row is read as what it shows in words: a failed or stopped message says its note before its
// text (a long stopped reply is not read to its end before "Stopped"), and a failed reply without
// text is read with its error, not as an empty reply.
TEST(MessageAccessibleNameTest, CarriesTheStoppedAndFailureNotes)
{
    // The expected name is the speaker, then the note, then the text on a new line. A failed "Lis"
    // with the error "The connection was lost." is read as "Lumaret: The connection was lost.", a
    // line break and "Lis".
    const struct {
        const char* what;
        MessageRole role;
        MessageStatus status;
        QString content;
        // Three states matter: no error, a null string for a stored error that does not open, and
        // a readable text. The first two are both read as "This message failed.", although
        // failureText returns an empty string for the second, as a later test shows.
        std::optional<QString> error;
        // The stopped note ends in a full stop only when text follows it: "Stopped." before
        // "Half", but plain "Stopped" when nothing had arrived.
        QString name;
    } cases[] = {
        {"delivered", MessageRole::assistant, MessageStatus::delivered, u"Lisbon."_s, std::nullopt, u"Lumaret: Lisbon."_s},
        {"failed without text", MessageRole::assistant, MessageStatus::failed, {}, u"The model server stopped answering."_s,
         u"Lumaret: The model server stopped answering."_s},
        {"failed with part of a reply", MessageRole::assistant, MessageStatus::failed, u"Lis"_s,
         u"The connection was lost."_s, u"Lumaret: The connection was lost.\nLis"_s},
        {"failed without an error", MessageRole::assistant, MessageStatus::failed, {}, std::nullopt,
         u"Lumaret: This message failed."_s},
        {"failed with an error that does not open", MessageRole::assistant, MessageStatus::failed, {}, QString(),
         u"Lumaret: This message failed."_s},
        {"a user's failed message", MessageRole::user, MessageStatus::failed, u"Hello"_s, u"Not sent."_s,
         u"You: Not sent.\nHello"_s},
        {"stopped", MessageRole::assistant, MessageStatus::cancelled, u"Half"_s, std::nullopt, u"Lumaret: Stopped.\nHalf"_s},
        {"stopped before any text", MessageRole::assistant, MessageStatus::cancelled, {}, std::nullopt,
         u"Lumaret: Stopped"_s},
        {"still waiting", MessageRole::assistant, MessageStatus::pending, {}, std::nullopt, u"Lumaret: "_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fields message = fields(c.role, c.status, c.content);
        // Set before the view is built, since the name is checked on a fresh view for each case,
        // with no state carried over from the one before.
        message.errorMessage = c.error;
        EXPECT_EQ(ChatMessageView(message).accessibleName(), c.name);
    }
}

TEST(MessageProvenanceTest, NamesWhereEachPlaceProducedTheReply)
{
    const struct {
        ProofLedgerPlace place;
        // No value means that the place gets no line. A value with an empty text means that only
        // the symbol is compared in the loop; the texts of those places are checked by their
        // beginnings further down.
        std::optional<ChatMessageView::Provenance> shown;
    } cases[] = {
        {ProofLedgerPlace::thisMac(u"llama3.2:3b"_s), ChatMessageView::Provenance{u"desktopcomputer"_s, {}}},
        {ProofLedgerPlace::network(u"studio.local"_s, u"qwen3:8b"_s),
         ChatMessageView::Provenance{u"desktopcomputer"_s, {}}},
        {ProofLedgerPlace::verifiedEnclave(u"m"_s),
         ChatMessageView::Provenance{u"lock.fill"_s, u"Private cloud \u00b7 hardware verified"_s}},
        {ProofLedgerPlace::enclaveRefused(u"m"_s), std::nullopt},
        {ProofLedgerPlace::yourOwnService(u"api.example.org"_s, u"gpt"_s),
         ChatMessageView::Provenance{u"lock.open.fill"_s, u"Not private \u00b7 api.example.org"_s}},
    };
    for (const auto& c : cases) {
        const auto shown = ChatMessageView::provenanceOf(c.place);
        // This has to stop the test on a mismatch, because the lines below read through both
        // optionals. After it, one check of `shown` covers the expected side as well.
        ASSERT_EQ(shown.has_value(), c.shown.has_value()) << c.place.id().toStdString();
        if (!shown)
            continue;
        EXPECT_EQ(shown->symbol, c.shown->symbol);
        // Skips the places whose wording is not fixed in the table, here this Mac and the network.
        if (!c.shown->text.isEmpty()) {
            EXPECT_EQ(shown->text, c.shown->text);
        }
    }
    // Read without a check of its own: the loop has already left the test if this place, or the
    // network one, gave no line.
    const auto local = ChatMessageView::provenanceOf(ProofLedgerPlace::thisMac(u"llama3.2:3b"_s));
    EXPECT_TRUE(local->text.startsWith(u"Local \u00b7 "_s)) << local->text.toStdString();
    const auto network = ChatMessageView::provenanceOf(ProofLedgerPlace::network(u"studio.local"_s, u"qwen3:8b"_s));
    EXPECT_TRUE(network->text.startsWith(u"Network \u00b7 "_s));
    EXPECT_FALSE(network->text.contains(u"studio.local"_s)) << "the server on the network is never named";
    // These two share the wording of the user's own service, so the reader is told "Not private"
    // first. The host is not spelled out here, just required to be there.
    for (const auto& place : {ProofLedgerPlace::zaravelCloud(u"m"_s), ProofLedgerPlace::ollamaCloud(u"m"_s)}) {
        const auto cloud = ChatMessageView::provenanceOf(place);
        ASSERT_TRUE(cloud);
        EXPECT_TRUE(cloud->text.startsWith(u"Not private \u00b7 "_s));
        // "Not private" has 11 characters and the space, dot and space after it bring the prefix
        // to 14. Any longer text therefore has something after the prefix.
        EXPECT_GT(cloud->text.size(), 14) << "a host name follows";
    }
}

TEST(MessageTextTest, AbilityLinesAndFailureTexts)
{
    // The single ellipsis character at the end marks a step still running. Three separate dots do
    // not count, so the third check below gets the symbol of a finished step.
    EXPECT_EQ(ChatMessageView::abilitySymbol(u"Searching the web…"_s), u"ellipsis.circle"_s);
    EXPECT_EQ(ChatMessageView::abilitySymbol(u"Searched the web"_s), u"checkmark.circle"_s);
    EXPECT_EQ(ChatMessageView::abilitySymbol(u"Searching the web..."_s), u"checkmark.circle"_s);

    // No error gives the general sentence, a readable error gives itself, and a null string gives
    // an empty text. The last differs from the first, so callers cannot treat "empty" and "absent"
    // as the same thing.
    Fields failed = fields(MessageRole::assistant, MessageStatus::failed, {});
    EXPECT_EQ(ChatMessageView::failureText(failed), u"This message failed."_s);
    failed.errorMessage = u"The model server stopped answering."_s;
    EXPECT_EQ(ChatMessageView::failureText(failed), u"The model server stopped answering."_s);
    failed.errorMessage = QString();  // a stored message that does not open
    EXPECT_EQ(ChatMessageView::failureText(failed), QString());

    // A reply the user stopped says "Stopped" (its stored error text is not shown); one that an ended
    // run left unfinished says so instead.
    const struct {
        // Of the stored texts tried here, just the one equal to closedBeforeSavedNote() changes
        // the wording. Another text, a null string and no value at all come out as "Stopped".
        std::optional<QString> errorMessage;
        QString note;
    } stopped[] = {
        {std::nullopt, u"Stopped"_s},
        {u"The response was canceled."_s, u"Stopped"_s},
        {QString(), u"Stopped"_s},
        {ChatMessage::closedBeforeSavedNote(), u"Lumaret closed before all of this reply was saved."_s},
    };
    for (const auto& c : stopped) {
        Fields cancelled = fields(MessageRole::assistant, MessageStatus::cancelled, u"Half"_s);
        cancelled.errorMessage = c.errorMessage;
        EXPECT_EQ(ChatMessageView::stoppedText(cancelled), c.note) << c.errorMessage.value_or(u"none"_s).toStdString();
    }

    // Code is set 2.5 points smaller than text at each size, for example 12 beside 14.5. The
    // values are halves or whole numbers, which floating point holds exactly, so a plain equality
    // check is enough.
    const struct {
        ChatTextSize size;
        qreal text;
        qreal code;
    } sizes[] = {{ChatTextSize::small, 13, 10.5}, {ChatTextSize::medium, 14.5, 12}, {ChatTextSize::large, 16, 13.5}};
    for (const auto& s : sizes) {
        EXPECT_EQ(ChatMessageView::textPointSize(s.size), s.text);
        EXPECT_EQ(ChatMessageView::codePointSize(s.size), s.code);
    }
}

TEST(MessageLayoutTest, PlacesUserMessagesRightAndOthersLeftWithRoomBeside)
{
    constexpr qreal width = 600;
    const struct {
        MessageRole role;
        bool rightEdge;
        // User and assistant bubbles must leave sideSpace free; a system message may fill the
        // column.
        qreal widest;
    } cases[] = {{MessageRole::user, true, width - ChatMessageView::sideSpace},
                 {MessageRole::assistant, false, width - ChatMessageView::sideSpace},
                 {MessageRole::system, false, width}};
    for (const auto& c : cases) {
        // An unbroken run of 400 letters is far wider than the column, so the bubble is pushed to
        // its limit and has to break inside the word. Shorter text would pass the width check
        // without testing it.
        ChatMessageView view(with(fields(c.role, MessageStatus::delivered, QString(400, u'w')),
                                  [](Fields& f) { f.attachmentName = u"report.pdf"_s; }));
        const QRectF bubble = view.itemRect(Item::bubble, width);
        const QRectF label = view.itemRect(Item::attachmentLabel, width);
        // An empty rectangle has its left edge at 0 and would satisfy the check for left-aligned
        // messages, so the label has to be proved present first.
        ASSERT_FALSE(label.isEmpty());
        if (c.rightEdge) {
            EXPECT_EQ(label.right(), width);
            // The label of a user's message ends at the right edge and may grow leftwards only
            // until sideSpace is left.
            EXPECT_GE(label.left(), ChatMessageView::sideSpace);
        } else {
            EXPECT_EQ(label.left(), 0);
        }
        EXPECT_LE(bubble.width(), c.widest) << toRaw(c.role).toStdString();
        // The label sits above the bubble, with at least the item spacing between them.
        EXPECT_GE(bubble.top(), label.bottom() + ChatMessageView::itemSpacing);
        EXPECT_EQ(view.heightForWidth(width), std::ceil(bubble.bottom()));
    }
}

// What a change repaints: from the first rebuilt text block down when only a text bubble's text
// changed and the bubble kept its place and width (and at least from its old and new bottom
// corners), the whole message after any other change, nothing after none.
struct ChangedTopCase {
    const char* name;
    // Runs on a view that has been painted and whose first change has been taken. It may call
    // setFields more than once; the changes then add up until the next take.
    std::function<void(ChatMessageView&)> change;
    // The expected top at `width`, from the view after the change and the bubble before it;
    // nothing for "no change".
    std::function<std::optional<qreal>(ChatMessageView&, const QRectF& bubbleBefore)> expected;
};

class ChangedTopTest : public ::testing::TestWithParam<ChangedTopCase> {};

// Layout depends on the width, so painting, taking the change and measuring have to use the same
// one for their positions to be comparable.
constexpr qreal changedWidth = 600;
// Three blocks: a paragraph, a heading and a paragraph.
const QString threeBlocks = QString(300, u'a').replace(u"aaaa"_s, u"aaa "_s) + u"\n\n## Next\n\n"_s +
                            QString(500, u'b').replace(u"bbbb"_s, u"bbb "_s);

// Gives a block's top in the message's coordinates. blockRect counts from the top of the text
// area, so that top is added, and the blocks are laid out at the text's width, which is not the
// message's width.
qreal blockTop(ChatMessageView& view, int block)
{
    const QRectF text = view.textRect(changedWidth);
    return text.top() + view.blocks()->blockRect(block, text.width()).top();
}

TEST_P(ChangedTopTest, RepaintsFromTheFirstChangedPart)
{
    ChatMessageView view(fields(MessageRole::assistant, MessageStatus::delivered, threeBlocks));
    // The expected positions refer to blocks by index, 0 and 2 here and 3 for an added one. If the
    // text split differently they would measure the wrong block, so the test stops.
    ASSERT_EQ(view.blocks()->blockCount(), 3);
    // This take also uses up the first full repaint. Without it, the take after the change would
    // report 0 whatever the change was.
    EXPECT_EQ(view.takeChangedTop(changedWidth), 0) << "a view never painted is painted whole";
    // The painter is declared after the image and so is destroyed before it, which Qt requires of
    // a painter still active on its device.
    QImage image(int(changedWidth), 2000, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.paint(painter, changedWidth, QGuiApplication::palette(), QRectF(0, 0, changedWidth, 2000), {});
    // Kept from before the change, because itemRect afterwards describes the new layout and the
    // old bottom corners could no longer be found.
    const QRectF bubbleBefore = view.itemRect(Item::bubble, changedWidth);

    GetParam().change(view);
    // The order in which the two arguments are evaluated is not fixed. The expected functions
    // therefore just measure the view; one that took the change itself could make the result
    // depend on the compiler.
    EXPECT_EQ(view.takeChangedTop(changedWidth), GetParam().expected(view, bubbleBefore));
    EXPECT_EQ(view.takeChangedTop(changedWidth), std::nullopt) << "a change is taken once";
}

// Returns a change to be run later. The text is captured by value because the case outlives the
// call that made it, and a reference would be left dangling.
const auto appended = [](const QString& text) {
    return [text](ChatMessageView& view) {
        Fields changed = view.fields();
        changed.content += text;
        view.setFields(changed);
    };
};
// Position 0 is the top of the message, so everything is repainted. That differs from no value,
// which means nothing to repaint.
const auto whole = [](ChatMessageView&, const QRectF&) { return std::optional<qreal>(0); };
// The rounded corners move with the bottom edge, so the area around both the old and the new ones
// is stale. With bottoms at 300 and 320, the repaint starts one unit above the curve that ends at
// 300.
const auto corners = [](const QRectF& before, ChatMessageView& view) {
    return std::min(before.bottom(), view.itemRect(Item::bubble, changedWidth).bottom()) -
           ChatMessageView::bubbleRadius - 1;
};

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedTopTest,
    ::testing::Values(
        ChangedTopCase{"Nothing", [](ChatMessageView& view) { view.setFields(view.fields()); },
                       [](ChatMessageView&, const QRectF&) { return std::optional<qreal>(); }},
        // The last paragraph grows at its end: its lines above the last two it had stay as painted.
        ChangedTopCase{"TextOfTheLastBlock", appended(u" more words of the second paragraph"_s),
                       [](ChatMessageView& view, const QRectF& before) {
                           const qreal width = view.textRect(changedWidth).width();
                           // The replacement turns 500 letters into 125 groups of "bbb ", still
                           // 500 characters. Trimming drops the last space, which leaves 499, so
                           // the last character shown has index 498.
                           const int shown = int(QString(500, u'b').replace(u"bbbb"_s, u"bbb "_s).trimmed().size());
                           const qreal lastLine = *view.blocks()->lineTop(2, shown - 1, width);
                           // The old text must have had more than one line. Otherwise the next
                           // step would look for a line above the block's top.
                           EXPECT_GT(lastLine, 0);
                           // One unit above the last old line falls within the line before it. The
                           // second value of the result is used as that line's top, where the
                           // repaint is expected to begin.
                           const qreal lineAbove = view.blocks()->lineAt(2, lastLine - 1, width)->second;
                           return std::optional<qreal>(std::min(blockTop(view, 2) + lineAbove, corners(before, view)));
                       }},
        ChangedTopCase{"ANewBlock", appended(u"\n\n## The end\n"_s),
                       [](ChatMessageView& view, const QRectF& before) {
                           // The added heading becomes block 3 and the three blocks above it stay
                           // as painted.
                           EXPECT_EQ(view.blocks()->blockCount(), 4);
                           // The heading lies below the old text, but the old bottom corners may
                           // lie higher than its top, so the smaller of the two counts.
                           return std::optional<qreal>(std::min(blockTop(view, 3), corners(before, view)));
                       }},
        ChangedTopCase{"TextOfTheFirstBlock",
                       [](ChatMessageView& view) {
                           // Text added in front changes the first paragraph, and everything below
                           // it may shift, so the repaint begins at block 0 even though the later
                           // blocks read the same.
                           Fields changed = view.fields();
                           changed.content.prepend(u"Now "_s);
                           view.setFields(changed);
                       },
                       [](ChatMessageView& view, const QRectF&) { return std::optional<qreal>(blockTop(view, 0)); }},
        ChangedTopCase{"TwoChangesBeforeATake",
                       [](ChatMessageView& view) {
                           // Alone, this change would begin at the new block 3. The second one
                           // reaches the first paragraph, and the single take afterwards must give
                           // the higher of the two positions, not the latest.
                           appended(u"\n\n## The end\n"_s)(view);
                           // Read again from the view, so that the second change keeps the heading
                           // added by the first.
                           Fields changed = view.fields();
                           changed.content.replace(u"aaa "_s, u"aab "_s);
                           view.setFields(changed);
                       },
                       [](ChatMessageView& view, const QRectF&) { return std::optional<qreal>(blockTop(view, 0)); }},
        ChangedTopCase{"Status",
                       [](ChatMessageView& view) {
                           view.setFields(with(view.fields(), [](Fields& f) { f.status = MessageStatus::failed; }));
                       },
                       whole},
        ChangedTopCase{"TextAndSources",
                       [](ChatMessageView& view) {
                           // The text grows as in the cases above, but the sources change in the
                           // same call. That rules out the partial repaint, which is for a change
                           // of text alone.
                           view.setFields(with(view.fields(), [](Fields& f) {
                               f.content += u" more"_s;
                               f.sourceDomains = QStringList{u"example.org"_s};
                           }));
                       },
                       whole},
        ChangedTopCase{"Retry", [](ChatMessageView& view) { view.setOffersRetry(true); }, whole},
        ChangedTopCase{"TextSize", [](ChatMessageView& view) { view.setTextSize(ChatTextSize::large); }, whole},
        ChangedTopCase{"TextToNone",
                       [](ChatMessageView& view) {
                           // A delivered reply without text has no bubble, so there is no text
                           // block left to start from.
                           view.setFields(with(view.fields(), [](Fields& f) { f.content.clear(); }));
                       },
                       whole}),
    [](const ::testing::TestParamInfo<ChangedTopCase>& testCase) { return std::string(testCase.param.name); });

// A code block that grows line by line keeps the lines above the first one replaced; scrolled
// sideways, it is painted again whole.
TEST(ChangedTopCodeTest, AGrowingCodeBlockRepaintsFromItsFirstReplacedLine)
{
    // The code fence stays open, as it does while a reply is still arriving. "Here:" is block 0
    // and the code is block 1.
    QString code = u"Here:\n\n```cpp\n"_s;
    for (int line = 0; line < 12; ++line)
        code += u"int value%1 = compute(%1); // a line long enough to be wider than the panel is, to scroll\n"_s.arg(line);
    for (const bool scrolled : {false, true}) {
        ChatMessageView view(fields(MessageRole::assistant, MessageStatus::delivered, code + u"int la"_s));
        QImage image(int(changedWidth), 1200, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        view.paint(painter, changedWidth, QGuiApplication::palette(), QRectF(0, 0, changedWidth, 1200), {});
        ASSERT_EQ(view.takeChangedTop(changedWidth), 0);
        // The pointer is used again after setFields, so the test relies on the growing code being
        // updated in the same block object. It is owned by the view and must not outlive it.
        auto* block = dynamic_cast<CodeBlockView*>(view.blocks()->block(1));
        ASSERT_NE(block, nullptr);
        if (scrolled) {
            // Succeeds only if the block really moved, which needs the lines to be wider than the
            // panel. Without this check the scrolled round could pass or fail for the wrong
            // reason.
            ASSERT_TRUE(block->scrollSideways(30));
        }
        // Painted again so that the last picture shows the block as it stands now, scrolled or
        // not, before the text grows.
        view.paint(painter, changedWidth, QGuiApplication::palette(), QRectF(0, 0, changedWidth, 1200), {});
        // Measured before the text grows, since the block's old bottom edge is needed below and
        // the new layout no longer has it.
        const qreal shownHeight = view.blocks()->blockRect(1, view.textRect(changedWidth).width()).height();

        // Completes "int la" to "int last = 1;" and adds a line after it, so one old line is
        // replaced and one is new.
        view.setFields(with(view.fields(), [](Fields& f) { f.content += u"st = 1;\nint more = 2;"_s; }));
        EXPECT_EQ(block->firstChangedLine(), 12) << "the last line grew";
        const qreal within = scrolled ? 0
                                      : std::min(block->lineTop(12), shownHeight - CodeBlockView::bottomEdgeHeight());
        EXPECT_EQ(view.takeChangedTop(changedWidth), blockTop(view, 1) + within) << scrolled;
    }
}

// A user's bubble as wide as its text: text that widens it repaints the whole message.
TEST(ChangedTopWidthTest, ABubbleThatWidensIsPaintedWhole)
{
    // "Hi" is much narrower than the column, so the bubble has room to widen. A longer text that
    // already filled the width would grow downwards instead and allow a partial repaint.
    ChatMessageView view(fields(MessageRole::user, MessageStatus::delivered, u"Hi"_s));
    QImage image(int(changedWidth), 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.paint(painter, changedWidth, QGuiApplication::palette(), QRectF(0, 0, changedWidth, 400), {});
    ASSERT_EQ(view.takeChangedTop(changedWidth), 0);
    view.paint(painter, changedWidth, QGuiApplication::palette(), QRectF(0, 0, changedWidth, 400), {});
    view.setFields(with(view.fields(), [](Fields& f) { f.content += u" there, how are you?"_s; }));
    // The text alone changed, as in the partial cases, but the bubble no longer has the width it
    // was painted with, so the result is the whole message.
    EXPECT_EQ(view.takeChangedTop(changedWidth), 0);
}

TEST(MessageLayoutTest, PaintedLinksAreFoundWhereTheyArePainted)
{
    constexpr qreal width = 500;
    ChatMessageView failed(fields(MessageRole::assistant, MessageStatus::failed, {}));
    // An action that is not offered has an empty rectangle, which is how callers can tell that
    // there is no link to paint or to click.
    EXPECT_TRUE(failed.actionRect(ChatMessageView::Action::retry, width).isEmpty()) << "no Retry without the action";
    failed.setOffersRetry(true);
    const QRectF retry = failed.actionRect(ChatMessageView::Action::retry, width);
    ASSERT_FALSE(retry.isEmpty());
    // The same width goes to both calls, since the link's position follows from the layout. The
    // centre of its rectangle must lead back to the same action.
    EXPECT_EQ(failed.actionAt(retry.center(), width), ChatMessageView::Action::retry);
    // A point on the same row but 30 units to the left hits nothing: the link itself reacts, not
    // the row it stands in.
    EXPECT_EQ(failed.actionAt(QPointF(retry.left() - 30, retry.center().y()), width), std::nullopt);

    ChatMessageView cut(with(delivered, [](Fields& f) {
        f.hitTokenLimit = true;
        f.place = ProofLedgerPlace::verifiedEnclave(u"m"_s);
    }));
    cut.setOffersContinue(true);
    // A verified place shows its provenance line, but the link to the hardware check needs an
    // attestation entry too. Until one is set, the rectangle is empty.
    EXPECT_TRUE(cut.actionRect(ChatMessageView::Action::viewHardwareCheck, width).isEmpty());
    ProofLedger::Entry entry;
    entry.place = ProofLedgerPlace::verifiedEnclave(u"m"_s);
    cut.setAttestation(entry);
    // Both links are present in one message, so this also checks that neither is found in the
    // other's place.
    for (const auto action : {ChatMessageView::Action::keepGoing, ChatMessageView::Action::viewHardwareCheck}) {
        const QRectF rect = cut.actionRect(action, width);
        ASSERT_FALSE(rect.isEmpty());
        EXPECT_EQ(cut.actionAt(rect.center(), width), action);
    }
}

TEST(MessageLayoutTest, AReplyWithoutAnIndicatorCountsItsWaitFromItsCreation)
{
    Fields pending = fields(MessageRole::assistant, MessageStatus::pending, {});
    ChatMessageView view(pending);
    // With no indicator set, the view falls back to the waiting dots and counts from the message's
    // creation, so a reply shown late does not begin its wait at zero.
    EXPECT_EQ(view.progressPhase(), ReplyIndicator::dots(pending.createdAt));
    // An indicator that is set replaces the fallback. It starts three seconds after the creation,
    // so the first painting below is at a moment before its start.
    view.setIndicator(ReplyIndicator::thinking(pending.createdAt.addSecs(3)));
    EXPECT_EQ(view.progressPhase().kind(), ReplyIndicator::Kind::thinking);
    EXPECT_EQ(view.progressRow().accessibleLabel(), u"Lumaret is thinking"_s);
    // The progress is left out of the message's own name and belongs to the row's label, so the
    // name stays as it is for a reply still waiting.
    EXPECT_EQ(view.accessibleName(), u"Lumaret: "_s);

    // Painting it for a range of moments never fails and keeps the row inside its bubble.
    QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Runs through 0, 7, 14 and so on to 49 seconds, so the seconds shown go from none to two
    // digits while the row must still fit in the column less sideSpace.
    for (int second = 0; second < 50; second += 7) {
        ChatMessageView::PaintState state;
        state.now = pending.createdAt.addSecs(second);
        // The time on screen drives the animation and is separate from the time waited. The factor
        // keeps the two apart: at 49 seconds it is about 18.1.
        state.progressOnScreenSeconds = second * 0.37;
        view.paint(painter, 600, QGuiApplication::palette(), QRectF(0, 0, 600, 200), state);
        EXPECT_LE(view.progressRect(600, state.now).width(), 600 - ChatMessageView::sideSpace);
    }
}

// --- The progress row ---------------------------------------------------------------------------

TEST(TypingIndicatorTest, ShowsTextsAndSecondsByPhaseAndTimeWaited)
{
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    const struct {
        ReplyIndicator phase;
        // Seconds from the start to the moment asked about; a negative number puts the start in
        // the future.
        double after;
        // No value means dots without words. For dots the first text comes at 5 seconds, while
        // thinking has its text at once.
        std::optional<QString> text;
        // Empty means that no counter is shown. Part seconds are dropped, so 24.5 gives "24s", and
        // thinking has no counter before its first full second.
        QString seconds;
    } cases[] = {
        {ReplyIndicator::dots(start), 4.9, std::nullopt, {}},
        {ReplyIndicator::dots(start), 5, u"Working on it"_s, u"5s"_s},
        {ReplyIndicator::dots(start), 14, u"Thinking it through"_s, u"14s"_s},
        {ReplyIndicator::dots(start), 24.5, u"Putting it together"_s, u"24s"_s},
        {ReplyIndicator::dots(start), 40, u"Still thinking, bigger question than it looked"_s, u"40s"_s},
        {ReplyIndicator::dots(start), -30, std::nullopt, {}},  // a start in the future counts as no wait
        {ReplyIndicator::thinking(start), 0.5, u"Thinking…"_s, {}},
        {ReplyIndicator::thinking(start), 1, u"Thinking…"_s, u"1s"_s},
        {ReplyIndicator::streaming(), 99, std::nullopt, {}},
        {ReplyIndicator::done(), 99, std::nullopt, {}},
        {ReplyIndicator::cancelled(), 99, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const TypingIndicatorView row(c.phase);
        // Converted to milliseconds so that fractions survive: 24.5 becomes 24500. The moment is
        // passed in rather than read from the clock, so the test does not have to wait.
        const QDateTime now = start.addMSecs(qint64(c.after * 1000));
        EXPECT_EQ(row.label(now).text, c.text) << c.after;
        EXPECT_EQ(row.secondsText(now), c.seconds) << c.after;
        // Only the thinking phase has its own spoken label. The other phases, even done and
        // cancelled, share the general one.
        EXPECT_EQ(row.accessibleLabel(), c.phase.kind() == ReplyIndicator::Kind::thinking
                                             ? u"Lumaret is thinking"_s
                                             : u"Lumaret is getting a reply"_s);
    }
}

TEST(TypingIndicatorTest, DotsFollowTheWallClockAndStopWithReducedMotion)
{
    // The steps are counted from this moment, 300 ms for each dot and 900 ms for a round. At 600
    // ms two steps have passed and dot 2 is lit; at 900 ms it is dot 0 again.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    TypingDotsView dots;
    EXPECT_EQ(dots.litDot(reference), 0);
    EXPECT_EQ(dots.litDot(reference.addMSecs(299)), 0);
    EXPECT_EQ(dots.litDot(reference.addMSecs(300)), 1);
    EXPECT_EQ(dots.litDot(reference.addMSecs(600)), 2);
    EXPECT_EQ(dots.litDot(reference.addMSecs(900)), 0);
    // One millisecond before the reference is step -1, which wraps round to dot 2. Rounding
    // towards zero would give step 0 and light dot 0 for two steps in a row.
    EXPECT_EQ(dots.litDot(reference.addMSecs(-1)), 2) << "whole steps round down before the reference too";
    // Two rows made at different times agree.
    EXPECT_EQ(TypingDotsView().litDot(reference.addSecs(1000)), dots.litDot(reference.addSecs(1000)));
    // With reduced motion no dot is singled out, whatever the time, so there is nothing left to
    // animate.
    dots.setReduceMotion(true);
    EXPECT_EQ(dots.litDot(reference.addMSecs(300)), std::nullopt);
}

TEST(TypingIndicatorTest, BreathesAndTurnsFromTheMomentItIsShown)
{
    // Rises from 0 to 1 in 1.4 seconds and falls back by 2.8, passing one half at 0.7. The later
    // checks allow a tiny error because those values may not come out exact.
    EXPECT_DOUBLE_EQ(TypingIndicatorView::breathe(0), 0);
    EXPECT_NEAR(TypingIndicatorView::breathe(1.4), 1, 1e-9);
    EXPECT_NEAR(TypingIndicatorView::breathe(2.8), 0, 1e-9);
    EXPECT_NEAR(TypingIndicatorView::breathe(0.7), 0.5, 1e-9);
    // Turns 60 degrees a second. After the full 6 seconds the angle is 0 again, not 360, so it
    // stays below one turn however long the row is shown.
    EXPECT_DOUBLE_EQ(TypingIndicatorView::spinDegrees(0), 0);
    EXPECT_DOUBLE_EQ(TypingIndicatorView::spinDegrees(3), 180);
    EXPECT_DOUBLE_EQ(TypingIndicatorView::spinDegrees(6), 0);
}

}  // namespace
