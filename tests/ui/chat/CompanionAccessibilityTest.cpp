// What a screen reader finds of the companion: an image named by its state, nothing of the
// greeting (decoration) or of a companion hidden beside a name that says the same, and the speech
// bubble as one text with the whole message.

#include "support/TemporaryFolder.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "companion/CompanionArtStore.h"
#include "support/Clock.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/companion/CompanionGreetingView.h"
#include "ui/companion/CompanionSpeechBubble.h"

#include <QtGui/QAccessible>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Qt keeps ownership of the interface, so callers only borrow it, and the widget has to outlive
// the returned reference.
QAccessibleInterface& accessibleOf(QWidget& widget)
{
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget);
    EXPECT_NE(element, nullptr);
    return *element;
}

}  // namespace

TEST(CompanionAccessibilityTest, TheCompanionIsAnImageNamedByItsState)
{
    struct Case {
        CompanionState state;
        QString name;
    };
    const Case cases[] = {
        {CompanionState::idle, u"The ghost, currently idle"_s},
        {CompanionState::listening, u"The ghost, currently listening"_s},
        {CompanionState::thinking, u"The ghost, currently thinking"_s},
        {CompanionState::speaking, u"The ghost, currently speaking"_s},
        {CompanionState::notification, u"The ghost, currently notification"_s},
        {CompanionState::error, u"The ghost, currently error"_s},
    };
    ManualClock clock;
    QWidget host;
    // The view starts in hover, which the table leaves out, so even the name expected for the
    // first row has to come from a setState call and not from the constructor.
    auto* view = new CompanionAnimationView(CompanionState::hover, false, std::nullopt, 1, true, clock, &host);
    // Qt reports a widget that is not showing as invisible, so without this the last check in the
    // loop would fail for each state.
    host.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        view->setState(c.state);
        QAccessibleInterface& element = accessibleOf(*view);
        EXPECT_EQ(element.role(), QAccessible::Graphic) << "read as an image, not a filler";
        EXPECT_EQ(element.text(QAccessible::Name), c.name);
        EXPECT_FALSE(element.state().invisible);
    }
}

TEST(CompanionAccessibilityTest, TheGreetingAndAHiddenCompanionShowScreenReadersNothing)
{
    TestSupport::TemporaryFolder folder;
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    CompanionArtStore store(settings, folder.path() + u"/art"_s, folder.path() + u"/cache"_s);
    ManualClock clock;
    // The host is declared after the clock and the store, so it and the child views it owns are
    // destroyed first, while what they were built from still exists.
    QWidget host;
    auto* greeting = new CompanionGreetingView(store, true, 132, clock, &host);
    // The sidebar's header: the companion beside the application's name.
    auto* header = new CompanionAnimationView(CompanionState::idle, true, std::nullopt, 1, false, clock, &host);
    header->setHiddenFromAccessibility(true);
    // Everything is shown first, so the invisible flags below come from the views' own
    // accessibility choices and not from widgets that were never on screen.
    host.show();

    QAccessibleInterface& shownGreeting = accessibleOf(*greeting);
    EXPECT_TRUE(shownGreeting.state().invisible);
    EXPECT_EQ(shownGreeting.childCount(), 0) << "the companion inside is not reached either";
    // Asked for directly, the inner view is hidden as well; having no children on the greeting
    // alone would not prove that.
    EXPECT_TRUE(accessibleOf(*greeting->animationView()).state().invisible);
    EXPECT_TRUE(accessibleOf(*header).state().invisible);

    // Turning the same shown widget back proves that this setting alone hid it, and that it can be
    // undone at run time.
    header->setHiddenFromAccessibility(false);
    EXPECT_FALSE(accessibleOf(*header).state().invisible);
}

TEST(CompanionAccessibilityTest, TheSpeechBubbleIsOneTextWithTheWholeMessage)
{
    // Longer than the bubble's lines: the label shows it cut, the reader gets all of it.
    const QString message = u"Press Ctrl+Shift+Space from any app to bring Lumaret up, ask what you like, and press it "
                            u"again to put it away. Your chats stay on this computer unless you choose otherwise."_s;
    QWidget host;
    auto* bubble = new CompanionSpeechBubble(message, &host);
    host.show();

    QAccessibleInterface& element = accessibleOf(*bubble);
    EXPECT_EQ(element.role(), QAccessible::StaticText);
    // The name is compared with the complete string, so a label text shortened to fit would fail
    // here.
    EXPECT_EQ(element.text(QAccessible::Name), u"Lumaret says: "_s + message);
    EXPECT_EQ(element.childCount(), 0) << "the label inside would read the message a second time";

    // The interface fetched before the change is used again, so the name has to follow the
    // bubble's current text and not a copy taken when the interface was made.
    bubble->setText(u"Taking a quick look at your screen…"_s);
    EXPECT_EQ(element.text(QAccessible::Name), u"Lumaret says: Taking a quick look at your screen…"_s);
}
