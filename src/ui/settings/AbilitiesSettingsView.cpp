/*
 * Builds the settings pane for the assistant's abilities and keeps it in step with the settings
 * store, the screen-reading service and the view model. The constructor puts the form together
 * once; the sync methods then update those widgets from the services. A click on a switch writes
 * its setting, and the store's change signal leads back to syncSwitches. The search key takes its
 * own path: setKeyStatus records how far a check has come and syncKeyStatus draws it. Showing the
 * pane reloads the key and repeats the sync, since some of what it displays can change without a
 * signal connected here.
 */
#include "ui/settings/AbilitiesSettingsView.h"

#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/settings/AbilityListSection.h"
#include "ui/settings/MemoryNotesSection.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/SecretField.h"
#include "ui/style/LinkButton.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

using Colour = std::function<QColor(const QPalette&)>;

// Takes a palette it does not use so that it fits Colour; DesignTokens gives the warning colour
// without one.
QColor warningColour(const QPalette&) { return DesignTokens::warning(); }

// A symbol in the colour `colour` makes of `view`'s palette, drawn again when the appearance changes.
QLabel* symbolLabel(const QString& symbol, Colour colour, const QWidget& view)
{
    auto* label = new QLabel;
    // The pixmap is set only inside this callback, so the label depends on onChange for its first
    // picture as well as for later ones. `view` is held by reference and has to outlive the label;
    // callers pass the pane the label is placed in.
    PaletteFollow::onChange(*label, [label, symbol, colour = std::move(colour), &view] {
        label->setPixmap(SymbolImages::pixmap(symbol, 12, colour(view.palette()), view.devicePixelRatioF()));
    });
    label->setFixedSize(14, 14);
    return label;
}

// Takes the colour as a function of the palette rather than a fixed value, so that it can be
// worked out again for another appearance.
QLabel* colouredCaption(const QString& text, Colour colour)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    PaletteFollow::setColour(*label, std::move(colour));
    return label;
}

// Installs the layout on `row`, which then owns it. `row` must not have a layout yet, since Qt
// refuses a second one.
QHBoxLayout* rowLayout(QWidget* row, int spacing)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

const QString screenWarningUngranted = u"Reading the screen needs an X11 session"_s;
const QString screenWarningBlind = u"Screen Recording isn't reaching this copy of Lumaret"_s;

}  // namespace

// The builders store the widgets they make in members, and the first sync reads those members, so
// the whole form has to stand before syncSwitches runs. The parts are created without a parent;
// adding them to the layout makes this pane their owner.
AbilitiesSettingsView::AbilitiesSettingsView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel),
      m_openLink([](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); })
{
    setObjectName(u"abilitiesSettingsView"_s);
    setMinimumHeight(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);
    layout->addWidget(buildMasterSection());
    m_memory = new MemoryNotesSection(m_viewModel);
    layout->addWidget(m_memory);
    layout->addWidget(buildWebSection());
    layout->addWidget(buildScreenSection());
    layout->addWidget(buildActionsSection());
    // Made before the connections and the first sync because both use this pointer; syncSwitches
    // and syncScreen call refresh on it without a null check.
    m_abilities = new AbilityListSection(m_viewModel);
    layout->addWidget(m_abilities);
    layout->addStretch(1);

    AppState& state = m_viewModel.appState();
    SettingsStore& settings = state.settings();
    // Every switch, where replies go and the screen permission's flags change what the rows say.
    for (auto signal : {&SettingsStore::abilitiesEnabledChanged, &SettingsStore::memoryEnabledChanged,
                        &SettingsStore::webAccessEnabledChanged, &SettingsStore::screenAwarenessEnabledChanged,
                        &SettingsStore::desktopActionsEnabledChanged}) {
        // The slot takes no arguments, so whatever the signals carry is dropped and the values are
        // read from the store again. A setting changed outside this pane shows up here the same
        // way.
        connect(&settings, signal, this, &AbilitiesSettingsView::syncSwitches);
    }
    // The list asks the router whether tools can run at all, so this goes straight to its refresh,
    // without a full sync of the pane.
    connect(&m_viewModel, &SettingsViewModel::sourceChanged, m_abilities, &AbilityListSection::refresh);
    // Both flags of this service feed showsScreenWarning, so a change to either may show the
    // block, hide it or swap its text and buttons.
    connect(&state.screenGlance(), &ScreenGlanceService::hasRequestedThisLaunchChanged, this,
            &AbilitiesSettingsView::syncScreen);
    connect(&state.screenGlance(), &ScreenGlanceService::knownBlindThisLaunchChanged, this,
            &AbilitiesSettingsView::syncScreen);
    // The builders leave the switches unchecked and the search line and screen warning without
    // text; this call fills them in.
    syncSwitches();
    // The key's status is drawn in colours of the appearance shown.
    PaletteFollow::onChange(*this, [this] { syncKeyStatus(); });
}

QWidget* AbilitiesSettingsView::buildMasterSection()
{
    auto* section = new SettingsSection;
    m_abilitiesSwitch = new QCheckBox(u"Let Lumaret use its abilities"_s);
    m_abilitiesSwitch->setObjectName(u"abilitiesSwitch"_s);
    // Connected to clicked, not toggled: setChecked does not emit clicked, so when syncSwitches
    // sets the box nothing is written back to the store. The other switches on this pane rely on
    // the same thing.
    connect(m_abilitiesSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_viewModel.appState().settings().setAbilitiesEnabled(on); });
    section->addRow(m_abilitiesSwitch);
    section->addRow(SettingsSection::caption(
        u"With this off, Lumaret can only talk: it won't look things up, remember anything, or touch other apps. "
        u"Turn individual abilities on below."_s, false, m_abilitiesSwitch));
    return section;
}

// Puts everything that matters only while web access is on into m_webDetails, so that syncWeb can
// show or hide it with one call. The key form inside has its own fold, so both have to be open for
// the key field to be seen.
QWidget* AbilitiesSettingsView::buildWebSection()
{
    auto* section = new SettingsSection(u"Web access"_s);
    m_webSwitch = new QCheckBox(u"Look things up online"_s);
    m_webSwitch->setObjectName(u"webAccessSwitch"_s);
    connect(m_webSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_viewModel.appState().settings().setWebAccessEnabled(on); });
    section->addRow(m_webSwitch);
    section->addRow(SettingsSection::caption(
        u"Without this, Lumaret only knows what its model learned during training and will be out of date on "
        u"anything recent. With it on, it searches and reads pages when the answer depends on current information. "
        u"Before each search it shows you the exact words and asks, and you can allow searches for the rest of a "
        u"chat. Reading a page from the results asks too when the chat holds your notes, a document or your screen."_s,
        false, m_webSwitch));

    m_webDetails = new QWidget;
    auto* details = new QVBoxLayout(m_webDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);

    // This line and m_includedSearchLine are alternatives: syncWeb lets one or the other show,
    // depending on whether the user has a search key.
    m_ownKeyLine = new QWidget;
    m_ownKeyLine->setObjectName(u"ownSearchKeyLine"_s);
    auto* ownKey = rowLayout(m_ownKeyLine, 6);
    ownKey->addWidget(symbolLabel(u"checkmark.circle.fill"_s, DesignTokens::success, *this));
    ownKey->addWidget(colouredCaption(u"Using your own search key: unlimited searches"_s, DesignTokens::success), 1);
    details->addWidget(m_ownKeyLine);
    m_includedSearchLine = SettingsSection::caption({});
    m_includedSearchLine->setObjectName(u"includedSearchLine"_s);
    details->addWidget(m_includedSearchLine);

    // Without the built-in service's address, the user's own key is the only way to search.
    const bool builtInSearch = m_viewModel.hasBuiltInSearch();
    // builtInSearch is read once, so the wording here and in the caption below stays fixed for the
    // life of the pane, whereas syncWeb asks the view model again at each sync.
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(u"searchKeyDisclosure"_s);
    disclosure->setText(builtInSearch ? u"Use your own search key (optional)"_s : u"Use your own search key"_s);
    disclosure->setCheckable(true);
    disclosure->setChecked(false);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    m_keyDisclosure = disclosure;
    details->addWidget(disclosure, 0, Qt::AlignLeft);

    m_keyContent = new QWidget;
    m_keyContent->setObjectName(u"searchKeyContent"_s);
    m_keyContent->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    auto* content = new QVBoxLayout(m_keyContent);
    content->setContentsMargins(16, 0, 0, 0);
    content->setSpacing(6);
    m_keyField = new SecretField;
    m_keyField->setObjectName(u"searchKeyField"_s);
    m_keyField->setPlaceholderText(u"Brave Search API key"_s);
    m_keyField->setAccessibleName(u"Brave Search API key"_s);
    connect(m_keyField, &QLineEdit::returnPressed, this, &AbilitiesSettingsView::saveAndVerifySearchKey);
    // The field's label: a screen reader's "where am I" reads a field's label, not its name.
    auto* keyLabel = new QLabel(u"Search key"_s);
    keyLabel->setBuddy(m_keyField);
    content->addWidget(keyLabel);
    content->addWidget(m_keyField);

    auto* keyRow = new QWidget;
    auto* keyLayout = rowLayout(keyRow, 6);
    // The doubled ampersand shows as one; Qt would take a single one as the mark of a shortcut
    // letter.
    m_saveKey = new QPushButton(u"Save && Verify"_s);
    m_saveKey->setObjectName(u"saveSearchKey"_s);
    // The button keeps the keyboard while the key is checked, and what came of the check is heard.
    connect(&BusyButton::of(*m_saveKey), &BusyButton::started, this, &AbilitiesSettingsView::saveAndVerifySearchKey);
    keyLayout->addWidget(m_saveKey);
    m_keyProgress = new QProgressBar;
    m_keyProgress->setObjectName(u"searchKeyProgress"_s);
    // A range from 0 to 0 makes Qt draw a bar that moves without a value, as the length of a check
    // is not known.
    m_keyProgress->setRange(0, 0);
    m_keyProgress->setTextVisible(false);
    m_keyProgress->setFixedSize(36, 8);
    keyLayout->addWidget(m_keyProgress);
    // Gets its picture from syncKeyStatus, for the verified and failed states only. In the other
    // two it is hidden, so a picture left from before does not show.
    m_keyStatusSymbol = new QLabel;
    m_keyStatusSymbol->setFixedSize(14, 14);
    keyLayout->addWidget(m_keyStatusSymbol);
    m_keyStatusText = new QLabel;
    m_keyStatusText->setObjectName(u"searchKeyStatus"_s);
    // The status may quote the search service's own message.
    OutsideText::makePlain(*m_keyStatusText);
    m_keyStatusText->setWordWrap(true);
    m_keyStatusText->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    keyLayout->addWidget(m_keyStatusText, 1);
    auto* getKey = new LinkButton(u"Get a free key"_s);
    getKey->setObjectName(u"getSearchKey"_s);
    // m_openLink is read at the time of the click, so an opener set after construction is the one
    // used.
    connect(getKey, &QPushButton::clicked, this, [this] { m_openLink(QString::fromLatin1(searchKeyPage)); });
    keyLayout->addWidget(getKey);
    content->addWidget(keyRow);
    content->addWidget(SettingsSection::caption(
        builtInSearch ? u"Your own key lifts the limit of the included search, and your searches go straight from this "
                        u"computer to Brave Search API instead of passing through our server. Free tier covers 2,000 "
                        u"searches a month, plenty for one person."_s
                      : u"With your own key, your searches go straight from this computer to Brave Search API. Its "
                        u"free tier covers 2,000 searches a month, plenty for one person."_s,
        false, m_keyField));
    // Has to agree with the unchecked disclosure button by hand, since no toggled signal is sent
    // for the starting state. From then on the handler below keeps arrow and content in step.
    m_keyContent->setVisible(false);
    details->addWidget(m_keyContent);
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_keyContent->setVisible(open);
    });

    section->addRow(m_webDetails);
    return section;
}

// Creates the controls for every form of the warning at once and looks at no permission;
// syncScreen picks which of them show and writes the title and text.
QWidget* AbilitiesSettingsView::buildScreenSection()
{
    auto* section = new SettingsSection(u"Screen awareness"_s);
    m_screenSwitch = new QCheckBox(u"Let it read my screen when I ask about it"_s);
    m_screenSwitch->setObjectName(u"screenAwarenessSwitch"_s);
    connect(m_screenSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_viewModel.appState().settings().setScreenAwarenessEnabled(on); });
    section->addRow(m_screenSwitch);
    section->addRow(SettingsSection::caption(
        u"When you say \u201Cwhat does this error mean?\u201D, Lumaret reads the text on screen instead of asking you "
        u"to paste it. It takes one snapshot at that moment, converts it to text, and throws the image away. It never "
        u"watches continuously and never sees its own window."_s, false, m_screenSwitch));

    m_screenWarning = new QWidget;
    m_screenWarning->setObjectName(u"screenWarning"_s);
    auto* warning = new QVBoxLayout(m_screenWarning);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    auto* titleRow = new QWidget;
    auto* title = rowLayout(titleRow, 6);
    title->addWidget(symbolLabel(u"exclamationmark.triangle.fill"_s, warningColour, *this),
                     0, Qt::AlignTop);
    m_screenWarningTitle = SettingsSection::caption({}, true);
    m_screenWarningTitle->setObjectName(u"screenWarningTitle"_s);
    title->addWidget(m_screenWarningTitle, 1);
    warning->addWidget(titleRow);

    m_allowScreenRecording = new QPushButton(u"Allow Screen Recording\u2026"_s);
    m_allowScreenRecording->setObjectName(u"allowScreenRecording"_s);
    // The click only asks the service. The block changes when hasRequestedThisLaunchChanged
    // arrives and syncScreen puts the restart row in this button's place.
    connect(m_allowScreenRecording, &QPushButton::clicked, this,
            [this] { m_viewModel.appState().screenGlance().requestPermission(); });
    warning->addWidget(m_allowScreenRecording, 0, Qt::AlignLeft);
    m_screenWarningText = SettingsSection::caption({});
    m_screenWarningText->setObjectName(u"screenWarningText"_s);
    warning->addWidget(m_screenWarningText);

    // Groups the two follow-up controls so that syncScreen can swap the whole row against the
    // Allow button. Each is also hidden by itself when what it offers cannot be done.
    m_restartRow = new QWidget;
    auto* restart = rowLayout(m_restartRow, 12);
    m_quitAndReopen = new QPushButton(u"Quit and Reopen Lumaret"_s);
    m_quitAndReopen->setObjectName(u"quitAndReopen"_s);
    connect(m_quitAndReopen, &QPushButton::clicked, &m_viewModel, &SettingsViewModel::quitAndReopen);
    restart->addWidget(m_quitAndReopen);
    m_openScreenSettings = new LinkButton(u"Open Settings"_s);
    m_openScreenSettings->setObjectName(u"openScreenRecordingSettings"_s);
    connect(m_openScreenSettings, &QPushButton::clicked, this,
            [this] { m_viewModel.appState().screenGlance().openScreenRecordingSettings(); });
    restart->addWidget(m_openScreenSettings);
    restart->addStretch(1);
    warning->addWidget(m_restartRow);
    section->addRow(m_screenWarning);
    return section;
}

// The box flips on the click, the click writes the store, and syncSwitches sets the box from what
// was stored, so the store has the last word.
QWidget* AbilitiesSettingsView::buildActionsSection()
{
    auto* section = new SettingsSection(u"Actions"_s);
    m_actionsSwitch = new QCheckBox(u"Let it do things on this computer"_s);
    m_actionsSwitch->setObjectName(u"desktopActionsSwitch"_s);
    connect(m_actionsSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_viewModel.appState().settings().setDesktopActionsEnabled(on); });
    section->addRow(m_actionsSwitch);
    section->addRow(SettingsSection::caption(
        u"Opening a link, adding a calendar event, or running one of your own Shortcuts. Every one of these asks you "
        u"first, every time, and shows exactly what it wants to do before it happens."_s, false, m_actionsSwitch));
    return section;
}

// Returns the text as it stands in the field, untrimmed and whether or not it was ever checked or
// stored.
QString AbilitiesSettingsView::searchKeyDraft() const
{
    return m_keyField->text();
}

void AbilitiesSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadSearchKeyState();
    // What may have changed while the pane was hidden: searches made, the screen permission.
    syncSwitches();
}

void AbilitiesSettingsView::loadSearchKeyState()
{
    // Overwrites whatever was typed; with no stored key the field is cleared rather than left as
    // it was.
    m_keyField->setText(m_viewModel.storedSearchKey().value_or(QString()));
    m_viewModel.forgetSearchKeyDraft();
    // A key that is present counts as verified without a new check, so showing the pane starts
    // none. Without a key the state returns to none, which also clears an earlier failure.
    setKeyStatus(m_viewModel.hasOwnSearchKey() ? KeyStatus{KeyStatus::Kind::verified, {}} : KeyStatus{});
}

void AbilitiesSettingsView::saveAndVerifySearchKey()
{
    // One check at a time, however it is asked for (the button, Return in the field).
    if (BusyButton::isBusy(*m_saveKey))
        return;
    // Copied here and captured below, so the outcome is judged by the key that was sent even if
    // the field is edited during the check.
    const QString key = m_keyField->text();
    // Set before the call, so that the button is already busy when the check starts and this state
    // cannot overwrite the one the callback sets.
    setKeyStatus({KeyStatus::Kind::verifying, {}});
    // Each check sets the state when it ends, so the state tells the outcome of the check that
    // ended last; a pane closed meanwhile is simply not told.
    m_viewModel.verifySearchKey(key, this, [this, key](std::optional<QString> failure) {
        // A check without failure still has two outcomes. For a key of two spaces, trimmed()
        // leaves nothing and the state becomes none, so no line claims unlimited searches; for
        // real text it becomes verified.
        if (failure)
            setKeyStatus(KeyStatus::failed(*failure));
        else
            setKeyStatus(key.trimmed().isEmpty() ? KeyStatus{} : KeyStatus{KeyStatus::Kind::verified, {}});
        // The search line and the search ability follow whether a key is stored now.
        syncWeb();
        m_abilities->refresh();
    });
}

// The one place that changes m_keyStatus, so state and widgets move together. Equality covers kind
// and message, yet failing twice with the same message is still drawn twice, because verifying
// comes in between.
void AbilitiesSettingsView::setKeyStatus(const KeyStatus& status)
{
    if (status == m_keyStatus)
        return;
    m_keyStatus = status;
    syncKeyStatus();
}

// Draws the whole state afresh and leaves m_keyStatus alone, since it also runs when only the
// appearance has changed. In the failed state, for example, the bar is hidden, the triangle and
// the message appear in the warning colour, and the button is described by that message.
void AbilitiesSettingsView::syncKeyStatus()
{
    using Kind = KeyStatus::Kind;
    const Kind kind = m_keyStatus.kind;
    m_keyProgress->setVisible(kind == Kind::verifying);
    m_keyStatusSymbol->setVisible(kind == Kind::verified || kind == Kind::failed);
    m_keyStatusText->setVisible(kind != Kind::none);
    // Serves verifying, and none, where the text is hidden anyway; the two end states replace it.
    QColor colour = DesignTokens::secondary(palette());
    QString text;
    switch (kind) {
    case Kind::none:
        break;
    case Kind::verifying:
        text = u"Checking with a real search\u2026"_s;
        break;
    case Kind::verified:
        colour = DesignTokens::success(palette());
        text = u"Working: searches are now unlimited"_s;
        m_keyStatusSymbol->setPixmap(
            SymbolImages::pixmap(u"checkmark.circle.fill"_s, 12, colour, devicePixelRatioF()));
        break;
    case Kind::failed:
        colour = DesignTokens::warning();
        text = m_keyStatus.message;
        m_keyStatusSymbol->setPixmap(
            SymbolImages::pixmap(u"exclamationmark.triangle.fill"_s, 12, colour, devicePixelRatioF()));
        break;
    }
    QPalette colours = m_keyStatusText->palette();
    colours.setColor(QPalette::WindowText, colour);
    m_keyStatusText->setPalette(colours);
    m_keyStatusText->setText(text);
    // The result of a check is heard with the button that checks, and once as the check ends.
    SettingsSection::describe(*m_saveKey, text);
    // Compares with what the button is doing now, so start and finish are called only at a real
    // change. A new palette during a check finds verifying and busy and calls neither; loading a
    // stored key finds verified and not busy, so no check is reported as finished.
    BusyButton& busy = BusyButton::of(*m_saveKey);
    if (kind == Kind::verifying && !busy.isBusy())
        busy.start(text);
    else if (kind != Kind::verifying && busy.isBusy())
        busy.finish(text);
}

// Each box shows its own setting even while the master switch is off: that switch neither unchecks
// nor disables the others here.
void AbilitiesSettingsView::syncSwitches()
{
    const SettingsStore& settings = m_viewModel.appState().settings();
    m_abilitiesSwitch->setChecked(settings.abilitiesEnabled());
    m_webSwitch->setChecked(settings.webAccessEnabled());
    m_screenSwitch->setChecked(settings.screenAwarenessEnabled());
    m_actionsSwitch->setChecked(settings.desktopActionsEnabled());
    syncWeb();
    syncScreen();
    m_abilities->refresh();
}

void AbilitiesSettingsView::syncWeb()
{
    // Follows the web setting alone, not the master switch. The lines inside are brought up to
    // date even while hidden.
    m_webDetails->setVisible(m_viewModel.appState().settings().webAccessEnabled());
    const bool ownKey = m_viewModel.hasOwnSearchKey();
    m_ownKeyLine->setVisible(ownKey);
    m_includedSearchLine->setVisible(!ownKey);
    if (!ownKey && !m_viewModel.hasBuiltInSearch()) {
        m_includedSearchLine->setText(
            u"This build of Lumaret has no included search service: to search the web, add your own search key "
            u"below. Reading linked pages works without one."_s);
    } else if (!ownKey) {
        // Each arg call fills the lowest numbered place left, so their order is that of %1, %2 and
        // %3. With 1 search left the sentence reads "and 1 is left today"; with 0 or 5 it takes
        // "are".
        const int left = m_viewModel.builtInSearchesRemaining();
        m_includedSearchLine->setText(
            u"Search is included: no setup needed. Lumaret comes with %1 searches a day, and %2 %3 left today. "
            u"Searches go to Brave Search through Zaravel's search service. Reading linked pages is always unlimited."_s
                .arg(WebAccessService::builtInSearchesPerDay)
                .arg(left)
                .arg(left == 1 ? u"is"_s : u"are"_s));
    }
    // What search this build has is heard with the way to one's own key.
    SettingsSection::describe(*m_keyDisclosure, ownKey ? u"Using your own search key: unlimited searches"_s
                                                       : m_includedSearchLine->text());
}

// With the setting off there is nothing to warn about, whatever the flags say. With it on, one of
// three reasons is enough: a capture known to have failed, no means to capture, or a request made
// in this launch. The last keeps the block up while that flag is set, even if canCapture has
// turned true.
bool AbilitiesSettingsView::showsScreenWarning() const
{
    const ScreenGlanceService& glance = m_viewModel.appState().screenGlance();
    return m_viewModel.appState().settings().screenAwarenessEnabled()
        && (glance.knownBlindThisLaunch() || !glance.canCapture() || glance.hasRequestedThisLaunch());
}

void AbilitiesSettingsView::syncScreen()
{
    const ScreenGlanceService& glance = m_viewModel.appState().screenGlance();
    const bool shows = showsScreenWarning();
    m_screenWarning->setVisible(shows);
    // Comes before the early return because the list may also have to change when the warning goes
    // away.
    m_abilities->refresh();
    if (!shows)
        return;
    // Blind wins over asked. With neither, the block shows the ungranted title and the Allow
    // button; with asked alone, the same title and the restart row; with blind, its own title and
    // the restart row, whether or not permission was asked for.
    const bool blind = glance.knownBlindThisLaunch();
    const bool asked = glance.hasRequestedThisLaunch();
    m_screenWarningTitle->setText(blind ? screenWarningBlind : screenWarningUngranted);
    m_allowScreenRecording->setVisible(!blind && !asked);
    m_restartRow->setVisible(blind || asked);
    // Qt keeps a child's own visibility while its parent is hidden, so these two settings hold for
    // whenever the row appears.
    m_quitAndReopen->setVisible(m_viewModel.canRelaunch());
    m_openScreenSettings->setVisible(glance.canOpenScreenRecordingSettings());
    if (blind) {
        m_screenWarningText->setText(
            u"This is an X11 session, but a look at your screen still failed: the display gave Lumaret no picture. "
            u"Quit and reopen Lumaret, then try again."_s);
    } else if (asked) {
        m_screenWarningText->setText(
            u"This session still gives Lumaret no screen to read. Log out, choose an X11 session (often named "
            u"\u201con Xorg\u201d) on the login screen and open Lumaret there; if this already is one, quit and "
            u"reopen Lumaret."_s);
    } else {
        m_screenWarningText->setText(
            u"Lumaret reads the screen only in an X11 session, and this one is not (a Wayland session, for example). "
            u"Log out, choose an X11 session (often named \u201con Xorg\u201d) on the login screen and open Lumaret "
            u"there. Lumaret only looks when you ask it to, one snapshot at a time."_s);
    }
    // Each way out of the warning is heard with what it answers.
    const QString warning = SettingsSection::sentences({m_screenWarningTitle->text(), m_screenWarningText->text()});
    // The casts give the list the single element type the loop needs. Controls hidden at the
    // moment are described too, so none of them keeps the words of an earlier form of the warning.
    for (QWidget* control : {static_cast<QWidget*>(m_allowScreenRecording), static_cast<QWidget*>(m_quitAndReopen),
                             static_cast<QWidget*>(m_openScreenSettings)})
        SettingsSection::describe(*control, warning);
}
