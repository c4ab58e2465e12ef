/*
 * Decides which labels a screen reader must find in each gallery view, and how a label is compared
 * with the text that was read. expected() hands out one shared table whose rows pair a view's name
 * with a label and a plain description of its carrier. A caller takes the rows of its view and
 * asks matches() about each spoken text. An ellipsis at either end of a label stands for the part
 * that varies. The view names are plain strings, so a renamed view must be renamed here too: the
 * compiler does not link the two.
 */
#include "gallery/AccessibilityLabels.h"

using namespace Qt::StringLiterals;

namespace AccessibilityLabels {

// The comparison is case-sensitive and ignores nothing, spaces included. A trailing ellipsis is
// tested first, so in a label with one at both ends the leading one would be compared as an
// ordinary character.
bool Expected::matches(const QString& spoken) const
{
    // The mark is the single character "…", not three dots. "Mode: …" loses its last character and
    // leaves "Mode: ", so the space after the colon must be spoken too, while an empty rest still
    // matches.
    if (label.endsWith(u'…'))
        return spoken.startsWith(label.chopped(1));
    // mid(1) drops the leading mark, so the Ghost toggle's hint may open with any sentences as
    // long as its last ones are exactly these.
    if (label.startsWith(u'…'))
        return spoken.endsWith(label.mid(1));
    // Without a mark the whole text must be equal: "Collapsed" does not match "Collapsed, button".
    return spoken == label;
}

// The reference stays good until the program ends, so callers may keep it or pointers to its rows.
const std::vector<Expected>& expected()
{
    // A function-local static is built on the first call, once even if threads race, and so does
    // not depend on the order in which other files' globals are set up.
    static const std::vector<Expected> labels{
        // The composer.
        {u"composer"_s, u"Message input"_s, u"the message field"_s},
        {u"composer"_s, u"Send message"_s, u"the send button"_s},
        {u"composer"_s, u"Record voice"_s, u"the voice button"_s},
        {u"composer"_s, u"Add context"_s, u"the add-context button"_s},
        {u"composer"_s, u"Remove attachment"_s, u"the remove button of a pending attachment"_s},
        {u"composer"_s, u"Ghost mode"_s, u"the Ghost toggle, named by its explainer's title"_s},
        {u"composer"_s, u"…Ghost mode is on. Click to turn it off."_s, u"the Ghost toggle's hint, in Ghost mode"_s},
        {u"chatPanel"_s, u"Message input"_s, u"the message field"_s},
        // The chat's mode.
        {u"chatModeMenu"_s, u"Mode: …"_s, u"the mode button"_s},
        // The sidebar.
        {u"chatSidebar"_s, u"Clear search"_s, u"the search field's clear button while it holds a query"_s},
        {u"chatSidebar"_s, u"More for …"_s, u"a chat row's actions button"_s},
        {u"chatSidebar"_s, u"Rename or delete"_s, u"a chat row's actions button's description"_s},
        {u"titleRow"_s, u"Hide Sidebar"_s, u"the sidebar button while the sidebar shows"_s},
        {u"mainWindow"_s, u"Hide Sidebar"_s, u"the sidebar button while the sidebar shows"_s},
        {u"mainWindow"_s, u"Show Sidebar"_s, u"the sidebar button while the sidebar is closed"_s},
        {u"mainWindow"_s, u"Message input"_s, u"the message field"_s},
        // The transcript and the error banner.
        {u"chatTranscript"_s, u"You: …"_s, u"a message of the user"_s},
        {u"chatTranscript"_s, u"Lumaret: …"_s, u"a reply"_s},
        {u"chatTranscript"_s, u"Lumaret is getting a reply"_s, u"the progress row while a reply streams"_s},
        {u"errorBanner"_s, u"Dismiss error"_s, u"the banner's dismiss button"_s},
        // What the assistant asks, did and remembered.
        {u"toolApprovalCard"_s, u"Search the web for this: …"_s, u"a web search's approval card"_s},
        {u"memoryReceiptBar"_s, u"Undo remembering: …"_s, u"a receipt's Undo button"_s},
        {u"memoryReceiptBar"_s, u"Keep this note"_s, u"a receipt's dismiss button"_s},
        // The privacy notice.
        {u"privacyNoticeBadge"_s, u"Not private: …"_s, u"the badge of one's own AI service"_s},
        {u"privacyNoticeBadge"_s, u"Unencrypted on your network"_s, u"the badge of a model over plain HTTP"_s},
        // The companion.
        {u"chatPanelComposerArea"_s, u"Lumaret says: …"_s, u"the companion's speech bubble"_s},
        {u"companionStates"_s, u"The ghost, currently idle"_s, u"the companion at rest"_s},
        {u"companionStates"_s, u"The ghost, currently listening"_s, u"the companion listening"_s},
        {u"companionStates"_s, u"The ghost, currently thinking"_s, u"the companion thinking"_s},
        {u"companionStates"_s, u"The ghost, currently speaking"_s, u"the companion speaking"_s},
        {u"companionStates"_s, u"The ghost, currently notification"_s, u"the companion with news"_s},
        {u"companionStates"_s, u"The ghost, currently error"_s, u"the companion after an error"_s},
        // A row that opens and closes: its title names it, its state is said.
        {u"expandableRow"_s, u"Use a model on another computer"_s, u"a closed row's header"_s},
        {u"expandableRow"_s, u"Collapsed"_s, u"a closed row's header's state"_s},
        {u"expandableRow"_s, u"Expanded"_s, u"an open row's header's state"_s},
        // Settings.
        {u"aiSettingsThisMac"_s, u"Creativity (temperature)"_s, u"the temperature slider"_s},
        {u"voicePane"_s, u"Speaking rate"_s, u"the speaking-rate slider"_s},
        {u"privacyPane"_s, u"Clear the memory notes"_s, u"the notes' Clear button"_s},
        {u"abilitiesSettingsNotes"_s, u"Forget: …"_s, u"a note's delete button"_s},
    };
    return labels;
}

}  // namespace AccessibilityLabels
