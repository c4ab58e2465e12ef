/*
 * Builds the privacy pane as a column of sections and keeps its controls in step with the settings
 * and services behind them. The build methods create the widgets and wire the user's presses to a
 * service or the view model; the sync methods copy the present state into those widgets, once
 * after construction and again when a connected signal reports a change. A press on a delete
 * button goes through a question, then an unlock when one is needed, then the deletion and a
 * notice or report. The open message box and the open sheet are tracked through two pointers that
 * are cleared as those close.
 */
#include "ui/settings/PrivacySettingsView.h"

#include "ui/style/BusyButton.h"

#include "agent/MemoryStore.h"
#include "app/ConversationRetention.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "store/LocalDataEraser.h"
#include "support/Constants.h"
#include "providers/AIRequestRouter.h"
#include "system/BugReportService.h"
#include "system/CrashReportService.h"
#include "system/UpdateService.h"
#include "ui/privacy/CrashReportReviewView.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/PrivacyPolicyView.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>

#ifndef LUMARET_MAKER_SITE
// Used when the build does not define the macro itself. buildLegal() makes the web links from it,
// and openPrivacyPolicy() hands it to the policy sheet.
#define LUMARET_MAKER_SITE ""
#endif

using namespace Qt::StringLiterals;

namespace {

// A string stored under this key is the path of the older chat file, and syncOldFileNotice() shows
// the notice when there is one. With another key text, paths that are already stored would no
// longer be found.
const QString oldFileKey = u"chatStoreLeftOldFileAt.v1"_s;
// syncCrashReports() reads the repository with this key directly, so it has to stay the key under
// which the setting is stored.
const QString crashReportingKey = u"crashReportingEnabled"_s;

// The values of the idle picker, in minutes (0: never), with their texts.
const QList<std::pair<int, QString>>& idleChoices()
{
    // The number goes into the picker as the item's data and is what gets stored, while the text
    // is for show alone. The list is built at the first call and then kept, so the returned
    // reference stays valid. Its order is the order in the picker.
    static const QList<std::pair<int, QString>> choices{
        {1, u"1 minute"_s}, {5, u"5 minutes"_s}, {15, u"15 minutes"_s}, {60, u"1 hour"_s}, {0, u"Never"_s}};
    return choices;
}

QLabel* wrapping(const QString& text, DesignTokens::TextStyle style = DesignTokens::TextStyle::callout)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Plain text shows an angle bracket or ampersand as it is written, where a label's automatic
    // format could take it for markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesignTokens::font(style));
    return label;
}

// A section with its footer under the box, in the caption size and the secondary colour. A footer
// text that explains one control names it at its place in `explains` (a null one explains none).
QWidget* withFooter(SettingsSection* section, const QList<QString>& footer, const QList<QWidget*>& explains = {})
{
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(section);
    auto* texts = new QWidget;
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(4, 0, 4, 0);
    textLayout->setSpacing(8);
    // Texts and controls are paired by their place in the two lists. value(i) gives null past the
    // end, so `explains` may be shorter than `footer`: with two texts and one control, the second
    // text explains none, and with the default empty list no text does.
    for (qsizetype i = 0; i < footer.size(); ++i)
        textLayout->addWidget(SettingsSection::caption(footer.at(i), false, explains.value(i)));
    layout->addWidget(texts);
    // A footer that explains no control is heard with the section's header.
    section->sayUnsaidTexts(*group);
    return group;
}

// A section without a footer: its header says what no control of it says.
QWidget* heard(SettingsSection* section)
{
    section->sayUnsaidTexts(*section);
    return section;
}

// Sets the widgets side by side from the left. The stretch at the end takes the spare width, so a
// single button keeps its own size instead of filling the section.
QWidget* row(const QList<QWidget*>& widgets)
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    layout->addStretch(1);
    return holder;
}

QPushButton* button(const QString& text, const QString& name)
{
    auto* pushButton = new QPushButton(text);
    pushButton->setObjectName(name);
    // A push button inside a dialog is auto-default unless told otherwise, and Return pressed
    // elsewhere in that dialog could then press it. With this off, Return does not open a delete
    // question by accident.
    pushButton->setAutoDefault(false);
    return pushButton;
}

QString dateText(const QDateTime& date)
{
    // The order of day, month and year is fixed, while the month's name and the form of the time
    // come from the locale: the same moment ends in 14:05 for one reader and in 2:05 PM for
    // another. The date is turned to local time first, so a date held in UTC reads as the user's
    // own clock showed it.
    const QLocale locale;
    return locale.toString(date.toLocalTime(), u"d MMM yyyy, "_s + locale.timeFormat(QLocale::ShortFormat));
}

}  // namespace

// The order of the three parts matters. The sections come first, because the sync methods write to
// widgets that the build methods create. The signals are connected next, and the sync calls come
// last to show the state that exists already, which no signal will announce.
PrivacySettingsView::PrivacySettingsView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"privacySettingsView"_s);
    setMinimumHeight(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);
    // The calls in a braced list run from left to right, so this is both the order in which the
    // sections are built and the order in which they stand in the pane.
    for (QWidget* section : {buildWhoSeesWhat(), buildNoSettingHides(), buildNotClaimed(), buildLock(),
                             buildRetention(), buildPrivateData(), buildMemory(), buildLeaves(), buildIdentifiers(),
                             buildCrashReports(), buildUpdates(), buildDeleteData(), buildLegal()})
        layout->addWidget(section);
    // Takes the height that is left over, so that the sections stay together at the top in a tall
    // window.
    layout->addStretch(1);

    AppState& state = m_viewModel.appState();
    SettingsStore& settings = state.settings();
    // The lock block depends on three things that change apart from each other: the switch, the
    // idle time and the message from setting the lock up. Any of them redraws the whole block, so
    // the handler need not know which one changed.
    connect(&settings, &SettingsStore::appLockEnabledChanged, this, &PrivacySettingsView::syncLock);
    connect(&settings, &SettingsStore::appLockIdleMinutesChanged, this, &PrivacySettingsView::syncLock);
    connect(&state.appLock(), &AppLockService::setUpMessageChanged, this, &PrivacySettingsView::syncLock);
    for (auto signal : {&SettingsStore::retentionChanged})
        connect(&settings, signal, this, &PrivacySettingsView::syncSettings);
    connect(&settings, &SettingsStore::maxContextMessagesChanged, this, &PrivacySettingsView::syncSettings);
    connect(&settings, &SettingsStore::maxExtractedCharactersChanged, this, &PrivacySettingsView::syncSettings);
    connect(&settings, &SettingsStore::autoSummarizeDroppedFilesChanged, this, &PrivacySettingsView::syncSettings);
    connect(&state.memory(), &MemoryStore::factsChanged, this, &PrivacySettingsView::syncMemory);
    connect(&state.memory(), &MemoryStore::loadFailedChanged, this, &PrivacySettingsView::syncMemory);
    // The lock reaches two sections: the note count and Clear in one, and the sentence under the
    // delete buttons in the other. Each has its own sync method, so the signal is connected twice.
    connect(&m_viewModel, &SettingsViewModel::isLockedChanged, this, &PrivacySettingsView::syncMemory);
    connect(&m_viewModel, &SettingsViewModel::isLockedChanged, this, &PrivacySettingsView::syncDeleteData);
    connect(&m_viewModel, &SettingsViewModel::isResettingIdentifiersChanged, this,
            &PrivacySettingsView::syncIdentifiers);
    connect(&m_viewModel, &SettingsViewModel::identityResetNoticeChanged, this, &PrivacySettingsView::syncIdentifiers);
    UpdateService& updates = state.updates();
    connect(&updates, &UpdateService::automaticChecksChanged, this, &PrivacySettingsView::syncUpdates);
    connect(&updates, &UpdateService::automaticDownloadsChanged, this, &PrivacySettingsView::syncUpdates);
    connect(&updates, &UpdateService::betaUpdatesEnabledChanged, this, &PrivacySettingsView::syncUpdates);
    connect(&updates, &UpdateService::lastCheckDescriptionChanged, this, &PrivacySettingsView::syncUpdates);
    // This signal covers the pending report. The "Keep crash reports" box has no signal here, so
    // its click handler and eraseEverything() call the same sync method themselves.
    connect(&state.crashReports(), &CrashReportService::pendingChanged, this, &PrivacySettingsView::syncCrashReports);

    // Each of these reads the present state and writes over what the widgets show, so their order
    // among themselves does not matter. Without them the count, the version check line and the
    // pickers would wait for a first change.
    syncLock();
    syncSettings();
    syncOldFileNotice();
    syncMemory();
    syncIdentifiers();
    syncCrashReports();
    syncUpdates();
    syncDeleteData();
}

void PrivacySettingsView::syncHeadings()
{
    // The sections sit at different depths, some inside a holder made by withFooter(), so they are
    // searched for through all levels. The sync methods end with this call because they may have
    // shown, hidden or reworded a text that a section's header speaks for.
    for (SettingsSection* section : findChildren<SettingsSection*>())
        section->syncHeader();
}

QMessageBox* PrivacySettingsView::presentedDialog() const
{
    // Null while no question, notice or report is open. The box deletes itself when it closes, so
    // a caller must not delete it or keep the pointer past that.
    return m_dialog;
}

QWidget* PrivacySettingsView::presentedSheet() const
{
    // Null while no sheet is open. As long as it is set, presentSheet() turns a further sheet
    // away.
    return m_sheet;
}

void PrivacySettingsView::showEvent(QShowEvent* event)
{
    // The old-file notice is read whenever the pane is shown; nothing announces its change.
    syncOldFileNotice();
    QWidget::showEvent(event);
}

// ---- Sections ----

QWidget* PrivacySettingsView::buildWhoSeesWhat()
{
    auto* section = new SettingsSection(u"Who sees what"_s);
    // A build without a private cloud says so once, in Zaravel's block below; the other texts
    // describe only the places its replies can come from.
    const bool privateCloud = m_viewModel.appState().router().privateCloudPinsConfigured();
    // The first part depends on the build and the last one does not, so the sentence about storage
    // is written once for both. The shared part begins with a space because the two are joined
    // without one.
    section->addRow(wrapping(
        (privateCloud ? u"A document you attach is read on this computer and is never uploaded as a file; its text goes "
                        u"only where your replies come from: in Local mode a model on this computer or your network, or "
                        u"a service you added, and in Private cloud mode the sealed server."_s
                      : u"A document you attach is read on this computer and is never uploaded as a file; its text goes "
                        u"only where your replies come from: a model on this computer or your network, or a service you "
                        u"added."_s)
        + u" No Zaravel server stores a message, a reply or a document, and a chat in Ghost mode is written to no file on "
          u"this computer unless you keep it."_s));

    m_partiesToggle = new QToolButton;
    // A disclosure of the table below, not a check box: it says Expanded or Collapsed.
    AccessibleControls::makeDisclosure(*m_partiesToggle);
    m_partiesToggle->setObjectName(u"partiesToggle"_s);
    m_partiesToggle->setText(u"What each party can see"_s);
    m_partiesToggle->setChecked(false);
    m_partiesToggle->setAutoRaise(true);
    m_partiesToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_partiesToggle->setArrowType(Qt::RightArrow);
    section->addRow(m_partiesToggle);

    m_parties = new QWidget;
    m_parties->setObjectName(u"parties"_s);
    auto* parties = new QVBoxLayout(m_parties);
    parties->setContentsMargins(16, 0, 0, 0);
    // Each sentence about a service of Zaravel's says what this build does: a build without the
    // service's address never reaches it.
    const AppState& state = m_viewModel.appState();
    // This text and the three after it (relay, update, report) are joined without a separator into
    // the first block below. That is why this one starts without a space and the others start with
    // one; a further text has to do the same.
    const QString search = m_viewModel.hasBuiltInSearch()
        ? u"Nothing you type in a chat goes to Zaravel's services, with one exception: a web search, which you approve on "
          u"a card that shows its words first (or once for the whole chat), and which goes through Zaravel's search "
          u"service to Brave."_s
        : u"Nothing you type in a chat goes to Zaravel's services. A web search, which you approve on a card that shows "
          u"its words first (or once for the whole chat), goes only with a search key of your own, straight to Brave, "
          u"as the Network Ledger records; this build has no search service of Zaravel's."_s;
    const QString relay = privateCloud
        ? u" When a Private cloud turn goes through Zaravel's relay, the relay sees the size of the ciphertext, the "
          u"timing, the model id, the random number it knows this install by and your IP address; it has no key to open "
          u"the ciphertext."_s
        : u" This build has no private cloud service configured, so no chat goes to Zaravel's relay."_s;
    const QString update = state.updates().isConfigured()
        ? u" The update check sends the app version and your IP address."_s
        : u" This build has no update server configured and checks for no updates."_s;
    const QString report = state.bugReports().isConfigured()
        ? u" A bug report sends what you typed into it."_s
        : u" This build sends no bug reports: a report you save or copy holds what you typed into it."_s;
    // The order here is the order shown. The removal after the list takes out index 1, so the
    // second entry has to stay the one that concerns nothing but Private cloud. A block put in
    // front of it would shift the index, and a build without a private cloud would drop the wrong
    // text.
    QList<std::pair<QString, QString>> blocks{
        {u"Zaravel"_s, search + relay + update + report},
        {u"Venice"_s,
         u"Venice sees nothing while chat runs on this computer or your network. On a Private cloud turn it gets only what "
         u"Zaravel's relay forwards: the ciphertext of that turn, the model id, the session's two public keys, the "
         u"timing, the token counts, Zaravel's account and the relay's IP address, not yours. The sealed server Venice "
         u"routes the turn to opens the ciphertext to write the reply, so that server holds the plaintext of that turn "
         u"while it runs. Before sending, this computer checks that the server is genuine sealed hardware and encrypts your "
         u"message to it. It does not check every program the server's operator runs. Zaravel's server has no key to "
         u"open the ciphertext. The key the reply comes back sealed to travels beside that ciphertext rather than "
         u"inside it, so the reply is safe from anything on the way that only watches, and not from something that "
         u"could rewrite the request as it passes; the message you send is sealed to the hardware this computer checked "
         u"either way. What Venice keeps of the metadata is not something Zaravel can see or check."_s},
        {u"The model"_s,
         u"Whichever model answers sees this question, the earlier turns of this chat, as many as Context sent to AI "
         u"allows, your Instructions from Settings \u2192 AI, the text of anything you attached, and what a tool it used "
         u"read. Your memory notes go along only when the model runs on this computer or your network, and never in a Ghost "
         u"chat. The model is not given your name, e-mail address or other chats, and knows them only if you typed them "
         u"in a chat or in your Instructions. Zaravel keeps no copy. A model on this computer or your network reads all of "
         u"it on that machine, "_s
             + (privateCloud ? u"the sealed server reads it for that turn, and "_s : u"and "_s)
             + u"a service you added reads whatever is sent, under its own terms."_s},
    };
    // Venice answers only Private cloud turns; a build without them has nothing to say of it.
    if (!privateCloud)
        blocks.removeAt(1);
    // Every party gets a holder of its own with its name above its text, so the gap inside a block
    // (4) can be set apart from the gap between blocks.
    for (const auto& [name, text] : blocks) {
        auto* block = new QWidget;
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 4, 0, 4);
        blockLayout->setSpacing(4);
        // Each party's name is a heading the keyboard stops on while the table is open, heard with
        // what that party sees.
        QLabel* title = SettingsSection::heading(name);
        QFont bold = DesignTokens::font(DesignTokens::TextStyle::body);
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setFocusPolicy(Qt::TabFocus);
        blockLayout->addWidget(title);
        QLabel* body = wrapping(text);
        PaletteFollow::setColour(*body, DesignTokens::secondary);
        blockLayout->addWidget(body);
        SettingsSection::describe(*title, text);
        parties->addWidget(block);
    }
    // Matches the unchecked toggle and its right arrow. The handler below runs on a change, so it
    // does not set up this first state; all three have to agree here.
    m_parties->hide();
    section->addRow(m_parties);
    // toggled also fires when the state is changed from code, so the arrow and the table follow
    // either way. The headings are brought up to date because opening the table changes which
    // texts can be seen.
    connect(m_partiesToggle, &QToolButton::toggled, this, [this](bool open) {
        m_partiesToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_parties->setVisible(open);
        syncHeadings();
    });
    return heard(section);
}

QWidget* PrivacySettingsView::buildNoSettingHides()
{
    auto* section = new SettingsSection(u"What no setting hides"_s);
    // Only the services this build has an address for are named.
    const AppState& state = m_viewModel.appState();
    // Names are gathered in the order in which the sentence lists them. The list then decides both
    // which sentence is used and its grammar, so a further service needs one more check here and
    // no other change.
    QStringList services;
    if (state.router().privateCloudPinsConfigured())
        services.append(u"relay"_s);
    if (m_viewModel.hasBuiltInSearch())
        services.append(u"search service"_s);
    if (state.updates().isConfigured())
        services.append(u"update server"_s);
    QString carried = u"Whoever carries a connection sees that it happened. "_s;
    // With no service there is nothing to name, so the sentence speaks of the others that are
    // reached instead. The test also guards takeLast() below, which must not be called on an empty
    // list.
    if (services.isEmpty()) {
        carried += u"This build reaches no service of Zaravel's; each service it does reach (an AI service you added, "
                   u"the search provider of your own key) sees your IP address, the time and the size of each request."_s;
    } else {
        // The last name is taken off so that "and" can stand before it in place of a comma. Three
        // names give "relay, search service and update server", two give "relay and update
        // server". `one` is read after the name was taken, so an empty rest means that there was a
        // single service, and the sentence says "it" and not "them".
        const QString last = services.takeLast();
        const bool one = services.isEmpty();
        carried += u"Zaravel's "_s + (one ? last : services.join(u", "_s) + u" and "_s + last)
            + (one ? u", and the company that runs it,"_s : u", and the company that runs them,"_s)
            + u" see your IP address, the time and the size of each request."_s;
    }
    const bool privateCloud = state.router().privateCloudPinsConfigured();
    // The texts are collected before any row is made, which lets the Private cloud paragraph take
    // the second place when the build has one and leaves no gap when it does not.
    QStringList texts{carried};
    if (privateCloud)
        texts.append(
            u"A Private cloud turn hides the words, not the fact. Venice, the company whose sealed servers answer a "
            u"Private cloud turn, receives the ciphertext with Zaravel's account, the model id, the timing and the token "
            u"counts, and the sealed server it routes to holds the plaintext of that turn while it writes the reply. "
            u"This computer checks that server's hardware, not every program its operator runs. Zaravel's server never holds "
            u"that plaintext, and Zaravel does not check what Venice keeps of the metadata."_s);
    // The optional words carry their own comma and sit inside the sentence, so it reads as a whole
    // with or without them.
    texts.append(u"A screenshot is a file. Lumaret treats it like one, and a screenshot of a document is the document. The "
                 u"screen summary (Summarize My Screen) reads the screen as text on this computer and sends that text only "
                 u"to a model on this computer or your network. An image you paste or attach is pixels and goes only to a "
                 u"vision model on this computer or your network"_s
                 + (privateCloud ? u", in either mode"_s : QString())
                 + u"; what that model writes about the picture stays in the chat, so once a chat has been shown a picture "
                   u"or the screen, the rest of that chat also runs only on this computer or your network."_s);
    texts.append(u"A model on your network reads the request in the clear on that computer, and so can anyone watching "
                 u"your network unless its address is https."_s);
    // as_const keeps the range loop on the const iterators, so the list's data is not copied for
    // it.
    for (const QString& text : std::as_const(texts))
        section->addRow(wrapping(text));
    return heard(section);
}

QWidget* PrivacySettingsView::buildNotClaimed()
{
    auto* section = new SettingsSection(u"What Lumaret does not claim"_s);
    // The third text is put together from two separate choices: whether the build has a private
    // cloud decides how sealing is described, and whether it has a built-in search decides where
    // the words of a search go. One entry thus serves four kinds of build.
    for (const QString& text : {
             u"Compliance with HIPAA or any other regulation, or the removal of every name. Nothing is scrubbed from "
             u"what you type before it leaves this computer; it goes as typed."_s,
             u"That the model cannot know who you are. It knows what you type; typing a name gives it the name."_s,
             (m_viewModel.appState().router().privateCloudPinsConfigured()
                  ? u"That images, web searches or tools are sealed. The Private cloud seals the text of a chat turn. An "
                    u"image goes only to a model on this computer or your network; a search goes as words to "_s
                  : u"That what you send is sealed. A chat goes as text to the model that answers it; an image goes only "
                    u"to a model on this computer or your network; a search goes as words to "_s)
                 + (m_viewModel.hasBuiltInSearch() ? u"Zaravel's search service and Brave"_s
                                                   : u"Brave, with your own search key"_s)
                 + u"; a link the model opens, an event it adds or a Shortcut it runs carries the text the model wrote, "
                   u"after you approve it."_s,
             u"That there is no metadata. The list above is what remains."_s})
        section->addRow(wrapping(text));
    return heard(section);
}

QWidget* PrivacySettingsView::buildLock()
{
    auto* section = new SettingsSection(u"Lock"_s);
    // This build unlocks with the login password only, so the texts name that instead of Touch ID.
    m_lockEnabled = new QCheckBox(u"Lock Lumaret with your login password"_s);
    m_lockEnabled->setObjectName(u"lockEnabled"_s);
    // clicked comes from the user and not from setChecked(), so when syncLock() sets the box, the
    // service is not asked to switch the lock again.
    connect(m_lockEnabled, &QCheckBox::clicked, this, [this](bool checked) {
        m_viewModel.appState().appLock().setEnabled(checked);
        // The toggle shows the stored state, which changes only when the service succeeded.
        syncLock();
    });
    section->addRow(m_lockEnabled);

    // The idle picker and Lock Now share this holder, so syncLock() can hide both with one call
    // while the lock is off.
    m_lockRows = new QWidget;
    auto* lockRows = new QVBoxLayout(m_lockRows);
    lockRows->setContentsMargins(0, 0, 0, 0);
    m_idleMinutes = new QComboBox;
    m_idleMinutes->setObjectName(u"idleMinutes"_s);
    for (const auto& [minutes, text] : idleChoices())
        m_idleMinutes->addItem(text, minutes);
    // activated is sent for a choice made by the user and not when syncLock() sets the index, so
    // showing a value does not store it again. What is stored is the item's data, not its
    // position: "1 hour" is the fourth item and stores 60, and "Never" stores 0.
    connect(m_idleMinutes, &QComboBox::activated, this, [this](int index) {
        m_viewModel.appState().settings().setAppLockIdleMinutes(m_idleMinutes->itemData(index).toInt());
    });
    auto* idleRow = new QWidget;
    auto* idleLayout = new QHBoxLayout(idleRow);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    auto* idleLabel = new QLabel(u"Lock when idle for"_s);
    // The buddy gives the picker its spoken name, since its own text is just the chosen time.
    idleLabel->setBuddy(m_idleMinutes);
    idleLayout->addWidget(idleLabel);
    idleLayout->addStretch(1);
    idleLayout->addWidget(m_idleMinutes);
    lockRows->addWidget(idleRow);
    QPushButton* lockNow = button(u"Lock Now"_s, u"lockNow"_s);
    connect(lockNow, &QPushButton::clicked, this, [this] { m_viewModel.appState().appLock().lock(); });
    lockRows->addWidget(row({lockNow}));
    section->addRow(m_lockRows);

    // Starts empty. syncLock() fills it with the lock service's message about setting up the lock,
    // and hides it when there is none.
    m_lockMessage = SettingsSection::caption({}, true);
    m_lockMessage->setObjectName(u"lockMessage"_s);
    section->addRow(m_lockMessage);
    // The place of the key is read once, while the section is built, and the sentence keeps it for
    // the life of the pane.
    return withFooter(section, {lockFooter(m_viewModel.dataKeyFile())}, {m_lockEnabled});
}

// Works from its argument alone and reads no state of the pane. A path means that the key lies in
// a file, shown with the platform's own separators; no path means that it is in the keyring.
// Either sentence ends with a full stop, as the part about screenshots is joined on after it.
QString PrivacySettingsView::lockFooter(const std::optional<QString>& keyFile)
{
    // The lock hides what Lumaret shows; it cannot hide the key from the user's own programs, and
    // where the key is kept says when they can read it.
    const QString key = keyFile
        ? u"the key is kept in the file %1, and any program running as you can read it there, the lock on or off."_s.arg(
              QDir::toNativeSeparators(*keyFile))
        : u"the key stays in your keyring, and any program running as you can read it while the keyring is "
          u"unlocked."_s;
    return u"With this on, Lumaret asks for your login password before it shows your conversations and notes again. "
           u"It locks when the screen locks or the computer sleeps, when another user signs in, when the computer has "
           u"been idle for the time you choose once it is on, and every time it starts; while locked it stops opening "
           u"those and cannot read what it saved either. The lock guards what Lumaret shows, not the key that seals "
           u"your data: "_s
        + key
        + u" The lock does not stop screenshots or screen recording, because the desktop offers applications no way "
          u"to."_s;
}

QWidget* PrivacySettingsView::buildRetention()
{
    auto* section = new SettingsSection(u"Retention"_s);
    SettingsStore& settings = m_viewModel.appState().settings();

    m_retention = new QComboBox;
    m_retention->setObjectName(u"retention"_s);
    // Two lookups depend on this loop. The handler below uses the item's position as an index into
    // allConversationRetentions, so the items must stay in that order with none added or sorted
    // here; otherwise a choice would store a different retention. syncSettings() finds the item by
    // the raw value kept as its data.
    for (ConversationRetention retention : allConversationRetentions)
        m_retention->addItem(title(retention), toRaw(retention));
    connect(m_retention, &QComboBox::activated, this, [this](int index) {
        m_viewModel.appState().settings().setRetention(allConversationRetentions[std::size_t(index)]);
    });
    section->addLabelledRow(u"Keep conversations"_s, m_retention);

    auto* contextRow = new QWidget;
    auto* contextLayout = new QHBoxLayout(contextRow);
    contextLayout->setContentsMargins(0, 0, 0, 0);
    contextLayout->addWidget(new QLabel(u"Context sent to AI"_s));
    contextLayout->addStretch(1);
    // A stepper whose field shows the value ("30 messages"); it can be typed into as well.
    m_context = new QSpinBox;
    m_context->setObjectName(u"contextStepper"_s);
    // This has to come before valueChanged is connected. A spin box starts at 0, and the range
    // lifts it to 4, which would otherwise be stored as if the user had chosen it.
    m_context->setRange(4, 100);
    // The step applies to the arrows: from 30 they go to 32 or 28. An odd number such as 31 can
    // still be typed.
    m_context->setSingleStep(2);
    m_context->setSuffix(u" messages"_s);
    m_context->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_context->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // A typed number is reported when Return is pressed or the field is left, not after each
    // digit. With tracking on, typing 100 would first store 10.
    m_context->setKeyboardTracking(false);
    // The label beside the field is not tied to it as a buddy, so the name is given here.
    m_context->setAccessibleName(u"Context sent to AI"_s);
    // This signal also fires when code sets the value, which is why syncSettings() blocks the
    // box's signals while it does so.
    connect(m_context, &QSpinBox::valueChanged, this,
            [this](int value) { m_viewModel.appState().settings().setMaxContextMessages(value); });
    contextLayout->addWidget(m_context);
    section->addRow(contextRow);

    m_extractionLimit = new QLabel;
    m_extractionLimit->setObjectName(u"extractionLimit"_s);
    // A label and not a control: the limit can be read here but not changed. syncSettings() writes
    // the number.
    section->addLabelledRow(u"Max extracted text"_s, m_extractionLimit);

    m_autoSummarize = new QCheckBox(u"Auto-summarize dropped files"_s);
    m_autoSummarize->setObjectName(u"autoSummarize"_s);
    // toggled also fires when syncSettings() sets the box, and the value that was just read is
    // then handed back. It goes no further, because the signal comes when the box changes and not
    // when it is set to what it already shows.
    connect(m_autoSummarize, &QCheckBox::toggled, &settings, &SettingsStore::setAutoSummarizeDroppedFiles);
    section->addRow(m_autoSummarize);

    // The notice is built whether or not there is an older file. syncOldFileNotice() fills in the
    // path and shows or hides the whole block, so one that appears later needs no new widgets.
    m_oldFileNotice = new QWidget;
    m_oldFileNotice->setObjectName(u"oldFileNotice"_s);
    auto* notice = new QVBoxLayout(m_oldFileNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(4);
    QLabel* noticeText = wrapping(
        u"Lumaret found an older chat file from a previous version. This computer already had chats saved, so nothing was "
        u"merged and no chat was deleted. Reading that file to see what was in it may have changed the file itself, "
        u"though not a word of what you wrote, and a version of Lumaret older than this one may no longer open it. The "
        u"older file is at:"_s,
        DesignTokens::TextStyle::caption);
    notice->addWidget(noticeText);
    m_oldFilePath = SettingsSection::caption({});
    m_oldFilePath->setObjectName(u"oldFilePath"_s);
    // A path may hold characters that look like markup; as plain text they are shown as they are.
    m_oldFilePath->setTextFormat(Qt::PlainText);
    // The path can be selected with the mouse or the keyboard, so it can be copied into another
    // program; the notice has no button that opens the file.
    m_oldFilePath->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notice->addWidget(m_oldFilePath);
    section->addRow(m_oldFileNotice);

    const bool privateCloud = m_viewModel.appState().router().privateCloudPinsConfigured();
    // The footer speaks of the messages and the limit "above", so the rows it means have to stay
    // in this section, over the text.
    return withFooter(section,
                      {u"Conversations are saved on this computer, in an encrypted database only this computer's keyring holds "
                       u"the key to. With each request the most recent messages above go to the AI that answers: the "
                       u"model on this computer or your network, "_s
                       + (privateCloud ? u"the sealed server on Private Cloud, "_s : QString())
                       + u"or a service you added. Documents are read on this computer, up to the limit above, and their "
                         u"text goes with a request only when you ask about them, never before."_s});
}

QWidget* PrivacySettingsView::buildPrivateData()
{
    auto* section = new SettingsSection(u"Your private data"_s);
    // A label where other rows have a control: it states a rule that the user cannot change here,
    // so no sync method touches this section.
    section->addLabelledRow(u"Screen text and memory notes"_s, new QLabel(u"Local AI only"_s));
    const bool privateCloud = m_viewModel.appState().router().privateCloudPinsConfigured();
    return withFooter(section,
                      {u"When Lumaret's AI reads your screen text or memory notes, or you attach an image, it uses only "
                       u"a model on this computer or a model on a computer on your network. It does not send them to "_s
                       + (privateCloud ? u"the sealed server or to "_s : QString())
                       + u"an AI service you added; when neither kind of model is ready, those features do not run. A "
                         u"computer on your network is reached without encryption."_s});
}

QWidget* PrivacySettingsView::buildMemory()
{
    auto* section = new SettingsSection(u"Memory"_s);
    // Empty until syncMemory() writes the count, or "Locked" while the notes are not read.
    m_noteCount = new QLabel;
    m_noteCount->setObjectName(u"noteCount"_s);
    m_clearNotes = button(u"Clear"_s, u"clearNotes"_s);
    // "Clear" is enough beside the count, but heard by itself it does not say what is cleared.
    m_clearNotes->setAccessibleName(u"Clear the memory notes"_s);
    m_clearNotes->setFont(DesignTokens::font(DesignTokens::TextStyle::footnote));
    connect(m_clearNotes, &QPushButton::clicked, this, [this] {
        // Nothing is deleted by this press. confirm() asks first and runs clearMemory() after a
        // yes, and that in turn asks for the unlock. While the app is locked the user therefore
        // sees the question before the password.
        confirm(u"confirmClearMemory"_s, u"Clear the memory notes?"_s,
                u"Every note Lumaret kept about you is removed from this computer. This cannot be undone."_s,
                u"Clear Notes"_s, true, [this] { clearMemory(); });
    });
    auto* notesRow = new QWidget;
    auto* notesLayout = new QHBoxLayout(notesRow);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    // The count is read after its label: "Notes: 2 notes".
    auto* notesLabel = new QLabel(u"Notes"_s);
    notesLabel->setBuddy(m_noteCount);
    notesLayout->addWidget(notesLabel);
    notesLayout->addStretch(1);
    notesLayout->addWidget(m_noteCount);
    notesLayout->addWidget(m_clearNotes);
    section->addRow(notesRow);
    return withFooter(section,
                      {u"One list of notes, read and written only when the model runs on this computer or your network, and "
                       u"never by a chat in Ghost mode. The file is encrypted on this computer with the same key as your "
                       u"chats, and Delete All Local Data removes it."_s},
                      {m_clearNotes});
}

QWidget* PrivacySettingsView::buildLeaves()
{
    auto* section = new SettingsSection(u"What leaves this computer"_s);
    QPushButton* ledger = button(u"Network Ledger\u2026"_s, u"networkLedger"_s);
    connect(ledger, &QPushButton::clicked, this, &PrivacySettingsView::openNetworkLedger);
    QPushButton* proof = button(u"Proof\u2026"_s, u"proof"_s);
    connect(proof, &QPushButton::clicked, this, &PrivacySettingsView::openProof);
    section->addRow(row({ledger}));
    section->addRow(row({proof}));
    // A build without an updater makes every connection through its own networking; one without a
    // private cloud has no hardware proof to show.
    const AppState& state = m_viewModel.appState();
    const bool privateCloud = state.router().privateCloudPinsConfigured();
    // The two texts and the two buttons at the end are paired by place: the first explains the
    // ledger, the second the proof. If one list is reordered, the other has to follow, or each
    // button would be heard with the other's text.
    return withFooter(
        section,
        {u"Every connection Lumaret makes through its own networking while it is running, with the feature that caused "
         u"it, how many bytes went each way and how far it went. "_s
             + (state.updates().isConfigured() ? u"Update checks are the updater's own and are not listed. "_s : QString())
             + u"It is Lumaret's own record, kept in memory for this run and never written to disk, so it is a "
               u"convenience rather than proof; the panel has the recipe for checking it with a firewall that sees the "
               u"packets themselves."_s,
         privateCloud
             ? u"Proof lists every answer Lumaret asked a model for and where that model ran: this computer, a computer on "
               u"your network, the sealed server of Private cloud, or an AI service you added. Where an answer came from "
               u"the Private cloud, the row carries the hardware proof this computer checked before encrypting anything, "
               u"and the export carries the proof itself so that anyone can re-check it. That proof covers the server's "
               u"hardware, not every program its operator runs. It holds no prompts or replies, is never written to disk, "
               u"and empties when Lumaret quits."_s
             : u"Proof lists every answer Lumaret asked a model for and where that model ran: this computer, a computer on "
               u"your network, or an AI service you added. It holds no prompts or replies, is never written to disk, and "
               u"empties when Lumaret quits."_s},
        {ledger, proof});
}

QWidget* PrivacySettingsView::buildIdentifiers()
{
    auto* section = new SettingsSection(u"Identifiers"_s);
    m_replaceIdentifiers = button(u"Replace Identifiers\u2026"_s, u"replaceIdentifiers"_s);
    // The button keeps the keyboard while the identifiers are replaced (presses ignored), and what
    // came of it is heard once (see syncIdentifiers).
    connect(&BusyButton::of(*m_replaceIdentifiers), &BusyButton::started, this, [this] {
        // The view model is asked as well, so the question is not put while a replacement runs,
        // whatever started it.
        if (m_viewModel.isResettingIdentifiers())
            return;
        // The button is not marked busy here. If the user cancels, there is then nothing to undo;
        // syncIdentifiers() marks it once the view model reports that the replacement is running.
        confirm(u"confirmResetIdentifiers"_s, u"Replace this install's identifiers?"_s,
                u"Lumaret will look like a new install to every service."_s, u"Replace"_s, false,
                [this] { m_viewModel.resetIdentifiers(); });
    });
    section->addRow(row({m_replaceIdentifiers}));
    m_identifierStatus = SettingsSection::caption({});
    m_identifierStatus->setObjectName(u"identifierStatus"_s);
    section->addRow(m_identifierStatus);
    // Only the services this build reaches know this install by a number; a build that reaches
    // neither sends none.
    const bool relay = m_viewModel.appState().router().privateCloudPinsConfigured();
    const bool search = m_viewModel.hasBuiltInSearch();
    // There are three wordings: both services, one of them, or neither. In the middle case the
    // test of `relay` is enough to pick the name, because the first case has already taken the
    // builds that have both.
    QString text;
    if (relay && search)
        text = u"Our relay and web search each know this install by a different random number, made on this computer "
               u"and kept in your keyring. Neither is derived from your computer, your name or your email, and "
               u"replacing them here replaces both at once."_s;
    else if (relay || search)
        text = (relay ? u"Our relay"_s : u"Our web search"_s)
            + u" knows this install by a random number, made on this computer and kept in your keyring. It is not "
              u"derived from your computer, your name or your email, and replacing the identifiers here gives it a new "
              u"one."_s;
    else
        text = u"Lumaret sends no number that identifies this install: nothing this build reaches knows it by one."_s;
    return withFooter(section, {text}, {m_replaceIdentifiers});
}

QWidget* PrivacySettingsView::buildCrashReports()
{
    auto* section = new SettingsSection(u"Crash reports"_s);
    m_keepCrashReports = new QCheckBox(u"Keep crash reports"_s);
    m_keepCrashReports->setObjectName(u"keepCrashReports"_s);
    // The box is redrawn from the stored value right after the service was told. If the service
    // keeps another value than the one pressed, the box goes back to it.
    connect(m_keepCrashReports, &QCheckBox::clicked, this, [this](bool checked) {
        m_viewModel.appState().crashReports().setReportingEnabled(checked);
        syncCrashReports();
    });
    section->addRow(m_keepCrashReports);

    // Holds the sentence and its two buttons, so that syncCrashReports() can show or hide them
    // together. Without a pending report there is nothing to review or dismiss.
    m_crashRow = new QWidget;
    m_crashRow->setObjectName(u"crashRow"_s);
    auto* crash = new QVBoxLayout(m_crashRow);
    crash->setContentsMargins(0, 0, 0, 0);
    crash->setSpacing(6);
    // In the caption size but the primary colour, the window's own text colour.
    m_crashDate = new QLabel;
    OutsideText::makePlain(*m_crashDate);
    m_crashDate->setWordWrap(true);
    m_crashDate->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    m_crashDate->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_crashDate->setObjectName(u"crashDate"_s);
    crash->addWidget(m_crashDate);
    QPushButton* review = button(u"Review\u2026"_s, u"reviewCrash"_s);
    connect(review, &QPushButton::clicked, this, &PrivacySettingsView::openCrashReport);
    QPushButton* notNow = button(u"Not Now"_s, u"dismissCrash"_s);
    // The row is not hidden here. It follows the service's pendingChanged signal through
    // syncCrashReports(), the same way as when a report is dismissed from the review sheet.
    connect(notNow, &QPushButton::clicked, this, [this] { m_viewModel.appState().crashReports().dismissPending(); });
    crash->addWidget(row({review, notNow}));
    section->addRow(m_crashRow);
    return withFooter(section,
                      {u"Off by default. When on, Lumaret looks only at its own crash logs, stack traces and never "
                       u"conversations, documents or keys, removes your home folder path, and shows you the exact text. "
                       u"This version has nowhere to send it: no crash report leaves this computer, and there is no button "
                       u"here that would send one."_s},
                      {m_keepCrashReports});
}

QWidget* PrivacySettingsView::buildUpdates()
{
    auto* section = new SettingsSection(u"Updates"_s);
    UpdateService& updates = m_viewModel.appState().updates();
    section->addLabelledRow(u"Version"_s, new QLabel(UpdateService::versionDescription()));
    // The updater's switches and its check. A build without an update server shows none of them:
    // nothing would read them, and the footer says how such a build gets newer versions.
    m_updateControls = new QWidget;
    m_updateControls->setObjectName(u"updateControls"_s);
    auto* controls = new QVBoxLayout(m_updateControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);  // as the section's own rows
    m_automaticChecks = new QCheckBox(u"Check for updates automatically"_s);
    m_automaticChecks->setObjectName(u"automaticChecks"_s);
    // It matters that this is clicked and not toggled, here and for the two switches below.
    // syncUpdates() shows them off in a build without an update server; toggled would send that
    // back to the service and overwrite the preferences that are kept.
    connect(m_automaticChecks, &QCheckBox::clicked, &updates, &UpdateService::setAutomaticChecks);
    controls->addWidget(m_automaticChecks);
    m_automaticDownloads = new QCheckBox(u"Install updates in the background"_s);
    m_automaticDownloads->setObjectName(u"automaticDownloads"_s);
    connect(m_automaticDownloads, &QCheckBox::clicked, &updates, &UpdateService::setAutomaticDownloads);
    controls->addWidget(m_automaticDownloads);
    controls->addWidget(SettingsSection::caption(
        u"Updates download quietly and apply the next time Lumaret quits. Turn this off to be asked first; security "
        u"fixes are marked critical and are offered either way."_s, false, m_automaticDownloads));
    m_betaUpdates = new QCheckBox(u"Receive beta updates"_s);
    m_betaUpdates->setObjectName(u"betaUpdates"_s);
    connect(m_betaUpdates, &QCheckBox::clicked, &updates, &UpdateService::setBetaUpdatesEnabled);
    controls->addWidget(m_betaUpdates);
    controls->addWidget(SettingsSection::caption(
        u"Beta builds arrive before everyone else gets them and may be rough. Turning this off keeps the build you are "
        u"on until the next stable release is newer than it, so you are never stuck on a beta."_s, false, m_betaUpdates));
    m_checkNow = button(u"Check for Updates Now"_s, u"checkNow"_s);
    connect(m_checkNow, &QPushButton::clicked, &updates, &UpdateService::checkForUpdates);
    // syncUpdates() fills this line and hides it while there is nothing to say about a last check.
    m_lastCheck = SettingsSection::caption({});
    m_lastCheck->setObjectName(u"lastCheck"_s);
    auto* checkRow = new QWidget;
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->addWidget(m_checkNow);
    // The line takes the rest of the row, so it wraps only when it has to.
    checkLayout->addWidget(m_lastCheck, 1);
    controls->addWidget(checkRow);
    // The holder goes in as a single row, so hiding it removes all the switches and the check at
    // once and leaves the version and the footer in place.
    section->addRow(m_updateControls);
    // A build without an update server says how it gets newer versions instead.
    return withFooter(section,
                      {updates.isConfigured()
                           ? u"Update checks ask our update server whether a newer version exists, about every six hours "
                             u"while automatic checks are on. The request carries the app version and, like any connection, "
                             u"your IP address, never conversations. Every update is cryptographically verified before it "
                             u"installs, which is how security fixes reach you."_s
                           : u"This build has no update server: it asks nothing about newer versions. Install a newer "
                             u"version the way you installed this one."_s},
                      {updates.isConfigured() ? m_automaticChecks : nullptr});
}

QWidget* PrivacySettingsView::buildDeleteData()
{
    auto* section = new SettingsSection(u"Delete data"_s);
    QPushButton* history = button(u"Delete Conversation History\u2026"_s, u"deleteHistory"_s);
    // This handler and the two below it follow one path: the press opens a question, the
    // confirming button runs the deletion method, and that method asks for the unlock while the
    // app is locked. Each question has its own object name, by which it can be found while it is
    // open.
    connect(history, &QPushButton::clicked, this, [this] {
        confirm(u"confirmDeleteHistory"_s, u"Delete all conversation history?"_s,
                u"This removes every saved conversation from this computer. This cannot be undone."_s,
                u"Delete History"_s, true, [this] { deleteHistory(); });
    });
    QPushButton* documents = button(u"Delete Imported Document Records\u2026"_s, u"deleteDocuments"_s);
    connect(documents, &QPushButton::clicked, this, [this] {
        confirm(u"confirmDeleteDocuments"_s, u"Delete imported document records?"_s,
                u"This removes metadata about files you've imported. The files themselves are not touched."_s,
                u"Delete Records"_s, true, [this] { deleteDocuments(); });
    });
    QPushButton* everything = button(u"Delete All Local Data\u2026"_s, u"deleteEverything"_s);
    // The red of a destructive action, set on the palette's one role so that everything else about
    // the button follows the appearance (a style sheet would freeze its colours at the first polish);
    // while disabled it greys like the others.
    QPalette destructive = everything->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        destructive.setColor(group, QPalette::ButtonText, QColor(0xff, 0x3b, 0x30));
    everything->setPalette(destructive);
    connect(everything, &QPushButton::clicked, this, [this] {
        confirm(u"confirmDeleteEverything"_s, u"Delete ALL local application data?"_s, deleteEverythingMessage(),
                u"Delete Everything"_s, true, [this] { deleteEverything(); });
    });
    section->addRow(row({history}));
    section->addRow(row({documents}));
    section->addRow(row({everything}));
    // The sentence is made once. Only its visibility changes, with the lock, in syncDeleteData().
    m_deleteLocked = SettingsSection::caption(u"While "_s + QString::fromUtf16(Constants::displayName)
                                              + u" is locked, each of these asks for your login password before it "
                                                u"deletes anything."_s);
    m_deleteLocked->setObjectName(u"deleteLocked"_s);
    section->addRow(m_deleteLocked);
    return withFooter(section,
                      {u"Conversations, your memory notes and your Instructions are encrypted on this computer. Delete All "
                       u"Local Data removes them and then throws away the key, so an encrypted copy left in a backup or "
                       u"anywhere else is unreadable without it."_s},
                      {everything});
}

QWidget* PrivacySettingsView::buildLegal()
{
    auto* section = new SettingsSection(u"Legal"_s);
    QPushButton* policy = button(u"View Privacy Policy"_s, u"viewPrivacyPolicy"_s);
    connect(policy, &QPushButton::clicked, this, &PrivacySettingsView::openPrivacyPolicy);
    section->addRow(row({policy}));
    // The maker's pages; a build that names no web site shows no links to one.
    const QString site = QStringLiteral(LUMARET_MAKER_SITE);
    const QUrl origin(site);
    // All three tests have to hold before a link is shown. An address with the scheme http, or
    // with no scheme at all, gives no links rather than ones that lead over an open connection or
    // nowhere.
    if (!site.isEmpty() && origin.isValid() && origin.scheme() == u"https"_s) {
        for (const auto& [text, path] : {std::pair{u"Terms of Service"_s, u"/terms.html"_s},
                                         std::pair{u"Privacy Policy (web)"_s, u"/privacy.html"_s},
                                         std::pair{u"What We Prove, and What We Promise"_s, u"/proof.html"_s}}) {
            // Each page starts from a fresh copy of the address. setPath() replaces the whole path
            // and does not add to it, so "/terms.html" stands at the root even when the address
            // names a folder.
            QUrl address = origin;
            address.setPath(path);
            // The label is rich text, so address and title are both escaped: a quote or an
            // ampersand in either would otherwise be read as part of the link's tag.
            auto* link = new QLabel(u"<a href=\"%1\">%2</a>"_s.arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                                                  text.toHtmlEscaped()));
            link->setTextFormat(Qt::RichText);
            link->setOpenExternalLinks(true);
            section->addRow(link);
        }
    }
    return heard(section);
}

// ---- Redrawing from the services ----

QString PrivacySettingsView::noteCountText(qsizetype count)
{
    // Zero and one have texts of their own for the grammar: 0 gives "No notes", 1 gives "1 note"
    // and 2 gives "2 notes".
    if (count == 0)
        return u"No notes"_s;
    if (count == 1)
        return u"1 note"_s;
    return QString::number(count) + u" notes"_s;
}

void PrivacySettingsView::syncLock()
{
    AppState& state = m_viewModel.appState();
    const bool enabled = state.settings().appLockEnabled();
    // This also takes back a press that did not succeed. The user ticks the box, the lock cannot
    // be set up, the stored setting stays off, and the box is unticked here while the message
    // below says why.
    m_lockEnabled->setChecked(enabled);
    m_lockRows->setVisible(enabled);
    // findData() gives -1 for a time that the picker does not list. With 10 minutes stored, the
    // picker is left without a selection and does not claim one of the listed times; the setting
    // keeps its 10.
    const int index = m_idleMinutes->findData(int(state.settings().appLockIdleMinutes()));
    m_idleMinutes->setCurrentIndex(index);
    const std::optional<QString> message = state.appLock().setUpMessage();
    // The text is emptied as well as hidden, so an earlier message does not stay behind in the
    // label.
    m_lockMessage->setText(message.value_or(QString()));
    m_lockMessage->setVisible(message.has_value());
    syncHeadings();
}

void PrivacySettingsView::syncSettings()
{
    const SettingsStore& settings = m_viewModel.appState().settings();
    // The raw value is what buildRetention() stored as the item's data, so the lookup does not
    // depend on the item's text.
    m_retention->setCurrentIndex(m_retention->findData(toRaw(settings.retention())));
    // Holds back valueChanged until the method returns. The box keeps its value between 4 and 100,
    // so a stored 200 is shown as 100; without the blocker that 100 would be written over the
    // stored 200 merely because the pane was drawn.
    const QSignalBlocker blocker(m_context);
    m_context->setValue(int(settings.maxContextMessages()));
    // QLocale groups the digits as the user is used to, so 50000 reads as 50,000 in one country
    // and 50.000 in another.
    m_extractionLimit->setText(QLocale().toString(settings.maxExtractedCharacters()) + u" characters"_s);
    m_autoSummarize->setChecked(settings.autoSummarizeDroppedFiles());
    syncHeadings();
}

void PrivacySettingsView::syncOldFileNotice()
{
    const std::optional<QString> path = m_viewModel.appState().settings().repository().string(oldFileKey);
    m_oldFilePath->setText(path.value_or(QString()));
    // Whether a value is stored decides this, not what the text holds. Without one the path label
    // is emptied and the whole block is hidden.
    m_oldFileNotice->setVisible(path.has_value());
    syncHeadings();
}

void PrivacySettingsView::syncMemory()
{
    // While locked the notes are not read: their count is unknown, and Clear asks for the unlock.
    const MemoryStore& memory = m_viewModel.appState().memory();
    const bool locked = m_viewModel.isLocked();
    m_noteCount->setText(locked ? u"Locked"_s : noteCountText(memory.facts().size()));
    // A notes file that could not be read gives an empty list although the file is still there, so
    // Clear stays on for that case too. It is off when the app is unlocked, the file was read and
    // there are no notes.
    m_clearNotes->setEnabled(locked || !memory.facts().isEmpty() || memory.loadFailed());
    syncHeadings();
}

void PrivacySettingsView::syncDeleteData()
{
    // The sentence follows the lock, but the delete buttons stay enabled while locked, because
    // their actions ask for the unlock themselves.
    m_deleteLocked->setVisible(m_viewModel.isLocked());
    syncHeadings();
}

void PrivacySettingsView::syncIdentifiers()
{
    const bool replacing = m_viewModel.isResettingIdentifiers();
    // Busy while the identifiers are replaced; what came of it is said once as it ends.
    BusyButton& busy = BusyButton::of(*m_replaceIdentifiers);
    // The button's own busy state tells whether the change was already handled. The first call
    // after the replacement begins starts it, and the first call after it ends finishes it with
    // the notice. Calls in between, such as those for a changed notice, do neither, so the outcome
    // is not said twice.
    if (replacing && !busy.isBusy())
        busy.start(u"Replacing\u2026"_s);
    else if (!replacing && busy.isBusy())
        busy.finish(m_viewModel.identityResetNotice().value_or(QString()));
    // While a replacement runs, its progress text takes the place of a notice left from an earlier
    // one. Afterwards the view model's notice is shown, and with none the line is hidden.
    const std::optional<QString> status =
        replacing ? std::optional<QString>(u"Replacing\u2026"_s) : m_viewModel.identityResetNotice();
    m_identifierStatus->setText(status.value_or(QString()));
    m_identifierStatus->setVisible(status.has_value());
    syncHeadings();
}

void PrivacySettingsView::syncCrashReports()
{
    CrashReportService& crashReports = m_viewModel.appState().crashReports();
    // Shows what is stored, and off when nothing has been stored yet. The state is not taken from
    // the service but from the settings it is kept in.
    m_keepCrashReports->setChecked(
        m_viewModel.appState().settings().repository().boolValue(crashReportingKey, false));
    const std::optional<CrashReportService::PendingReport>& pending = crashReports.pending();
    // Without a report the row is hidden and the sentence left as it was; it is written anew
    // before the row is next shown, since both happen in this call.
    m_crashRow->setVisible(pending.has_value());
    if (pending)
        m_crashDate->setText(u"The app crashed on "_s + dateText(pending->date) + u"."_s);
    syncHeadings();
}

void PrivacySettingsView::syncUpdates()
{
    const UpdateService& updates = m_viewModel.appState().updates();
    // Without update configuration nothing checks or installs: the switches are not shown, and
    // they would show off whatever the stored preferences say (those are kept for a build that has
    // updates).
    const bool configured = updates.isConfigured();
    m_updateControls->setVisible(configured);
    // Visibility alone would not do: `configured` also goes into the checked states, so a hidden
    // switch does not report a stored "on" to code that asks for it.
    m_automaticChecks->setChecked(configured && updates.automaticChecks());
    m_automaticDownloads->setChecked(configured && updates.automaticDownloads());
    m_automaticChecks->setEnabled(configured);
    // Downloading in the background depends on the automatic checks. When those are off this
    // switch is greyed, yet it goes on showing its stored state, which counts again once the
    // checks are turned back on.
    m_automaticDownloads->setEnabled(configured && updates.automaticChecks());
    m_betaUpdates->setChecked(configured && updates.betaUpdatesEnabled());
    m_betaUpdates->setEnabled(configured);
    m_checkNow->setEnabled(configured && updates.canCheckForUpdates());
    // The service's own description comes first. The date of the last check is used when there is
    // no description, and when there is neither the line is hidden.
    std::optional<QString> line = updates.lastCheckDescription();
    if (!line && updates.lastCheckDate())
        line = u"Last checked "_s + dateText(*updates.lastCheckDate());
    m_lastCheck->setText(line.value_or(QString()));
    m_lastCheck->setVisible(line.has_value());
    syncHeadings();
}

// ---- Confirmations and deletions ----

void PrivacySettingsView::confirm(const QString& name, const QString& title, const QString& message,
                                  const QString& confirmText, bool destructive, std::function<void()> confirmed)
{
    // One box at a time: a question asked while another box is open is dropped, and its action
    // does not run. A caller therefore cannot count on `confirmed` being called, and a cancel is
    // not reported to it either.
    if (m_dialog)
        return;
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(name);
    // The box deletes itself once it is closed, so both handlers below clear m_dialog; otherwise
    // the pane would go on turning new questions away.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The same flag picks the icon here and the role of the confirming button below, so a deletion
    // warns while a replacement of identifiers just asks.
    dialog->setIcon(destructive ? QMessageBox::Warning : QMessageBox::Question);
    dialog->setWindowTitle(title);
    dialog->setText(title);
    dialog->setInformativeText(message);
    dialog->setTextFormat(Qt::PlainText);
    QPushButton* confirming = dialog->addButton(confirmText, destructive ? QMessageBox::DestructiveRole
                                                                         : QMessageBox::AcceptRole);
    confirming->setObjectName(u"confirm"_s);
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    cancel->setObjectName(u"cancel"_s);
    // Return and Escape both mean Cancel, for harmless questions too, so confirming takes a
    // deliberate move to the other button.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    // Any button closes the dialog; only the confirming one runs the action, after the dialog is
    // gone, so a report it puts up takes the dialog's place.
    connect(dialog, &QMessageBox::buttonClicked, this,
            [this, dialog, confirming, confirmed = std::move(confirmed)](QAbstractButton* clicked) {
                // This must happen before the action runs, because showNotice() opens nothing
                // while m_dialog is set and a failed deletion would then go unsaid. The comparison
                // leaves the pointer alone if it already belongs to another box.
                if (m_dialog == dialog)
                    m_dialog = nullptr;
                dialog->close();
                if (clicked == confirming)
                    confirmed();
            });
    // Covers a box that is closed without a button press, for instance from code. When it comes
    // after a press it does no harm: the pointer is then null or belongs to the box that the
    // action opened, and neither is equal to this one.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_dialog == dialog)
            m_dialog = nullptr;
    });
    m_dialog = dialog;
    MessageBoxTitle::keepWhole(*dialog);
    // open() returns at once and the answer comes through the signals above, so the lines after a
    // call of confirm() run before the user has answered. Anything that depends on the answer
    // belongs in `confirmed`.
    dialog->open();
}

// This method and the two after it have one shape. The view model gets two callbacks: the
// deletion, for when the app is unlocked, and the still-locked notice, for when the unlock is not
// given. A deletion that worked puts up no box; the failure notice follows one that did not.
void PrivacySettingsView::clearMemory()
{
    m_viewModel.runUnlocked(
        this,
        [this] {
            // The outcome is not taken from the call itself. showDeletionFailure() reads the
            // failure that the view model holds, so it has to come directly after the deletion,
            // before another one can change it.
            m_viewModel.clearMemoryNotes();
            showDeletionFailure();
        },
        [this] { showStillLocked(); });
}

void PrivacySettingsView::deleteHistory()
{
    m_viewModel.runUnlocked(
        this,
        [this] {
            m_viewModel.deleteAllChats();
            showDeletionFailure();
        },
        [this] { showStillLocked(); });
}

void PrivacySettingsView::deleteDocuments()
{
    m_viewModel.runUnlocked(
        this,
        [this] {
            m_viewModel.deleteAllDocumentRecords();
            showDeletionFailure();
        },
        [this] { showStillLocked(); });
}

void PrivacySettingsView::showDeletionFailure()
{
    // With no failure held there is nothing to say and no box opens. Otherwise the message becomes
    // the main text and the suggestion, which may be absent, the smaller text under it.
    const std::optional<DeletionError>& failure = m_viewModel.deletionFailure();
    if (!failure)
        return;
    // The reason is the system's own words.
    showNotice(u"notDeleted"_s, QMessageBox::Warning, u"Not deleted"_s, failure->message(),
               failure->suggestion().value_or(QString()));
}

void PrivacySettingsView::showStillLocked()
{
    // Called when the unlock was not given. The deletion sits in the other callback, which has not
    // run then, so the sentence that nothing was deleted holds.
    const QString title = QString::fromUtf16(Constants::displayName) + u" is still locked"_s;
    showNotice(u"stillLocked"_s, QMessageBox::Information, title, title,
               u"Nothing was deleted. Unlock with your login password to delete it."_s);
}

void PrivacySettingsView::showNotice(const QString& name, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, const QString& informativeText)
{
    // One sheet at a time: a notice never covers another question or notice.
    if (m_dialog)
        return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(name);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(icon);
    alert->setWindowTitle(title);
    // The texts may carry the system's own words about a failure, so they go in through
    // OutsideText and not through setText(), as the fixed texts of confirm() do.
    OutsideText::setTexts(*alert, text, informativeText);
    QPushButton* ok = alert->addButton(u"OK"_s, QMessageBox::AcceptRole);
    ok->setObjectName(u"ok"_s);
    alert->setDefaultButton(ok);
    // With a single button, Return and Escape both lead to it, so the notice can be closed from
    // the keyboard either way.
    alert->setEscapeButton(ok);
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_dialog == alert)
            m_dialog = nullptr;
    });
    // Set before the box opens, so from its first moment on confirm() and showNotice() turn other
    // boxes away.
    m_dialog = alert;
    MessageBoxTitle::keepWhole(*alert);
    alert->open();
}

QString PrivacySettingsView::deleteEverythingMessage()
{
    // The eraser supplies the middle paragraph itself. Two line breaks on each side keep it apart
    // from the general warning before it and the last sentence after it.
    return u"This removes every conversation, document record and memory note on this computer, anything an older version "
           u"of Lumaret saved here, and every key and password Lumaret stored. Settings go back to their defaults."_s
           + u"\n\n"_s + LocalDataEraser::summary() + u"\n\nThis cannot be undone."_s;
}

// Unlike the other deletions, this one does not end in showDeletionFailure(): eraseEverything()
// puts up a report of its own, whether or not everything could be removed.
void PrivacySettingsView::deleteEverything()
{
    // Erasing needs no key, so a user who authenticated may erase also when the key cannot be read:
    // that is the way out of a damaged or missing key.
    m_viewModel.runUnlocked(
        this, [this] { eraseEverything(); }, [this] { showStillLocked(); },
        SettingsViewModel::UnlockNeed::authenticated);
}

void PrivacySettingsView::eraseEverything()
{
    // The report is kept in a local value through the redraws below and shown at the end.
    const AppState::DeletionReport report = m_viewModel.appState().deleteAllLocalData();
    // The keychain is empty now; the key field shows so.
    m_viewModel.loadAPIKeyState();
    // These blocks are redrawn by hand, so the pane does not depend on a signal from each store
    // that was emptied. The report comes after them, so what can be seen behind it already matches
    // the new state.
    syncLock();
    syncSettings();
    syncOldFileNotice();
    syncMemory();
    syncCrashReports();
    syncUpdates();
    showDeletionReport(report);
}

QString PrivacySettingsView::deletionReportTitle(const AppState::DeletionReport& report)
{
    // An empty list of leftovers is what counts as success. The message and the icon test the same
    // list, so the three cannot disagree.
    return report.notRemoved.isEmpty() ? u"Local data deleted"_s : u"Some local data could not be deleted"_s;
}

QString PrivacySettingsView::deletionReportMessage(const AppState::DeletionReport& report)
{
    // Each block is a paragraph, and the blank lines between them are added by the join at the
    // end. What the erase could not reach is listed in both cases, so a full success names it too.
    QStringList blocks;
    if (report.notRemoved.isEmpty()) {
        blocks.append(u"Everything Lumaret saved on this computer is gone, and the key it was encrypted with has been "
                      u"destroyed."_s);
    } else {
        // Saying everything is gone would be untrue: name what is still there.
        blocks.append(u"The key Lumaret encrypted your data with has been destroyed, but these items could not be "
                      u"removed from this computer:"_s);
        // The leftovers become one paragraph with a line for each. With two of them, the message
        // has the sentence about the key, two bulleted lines directly under each other, and then
        // the advice to try again.
        QStringList items;
        for (const QString& item : report.notRemoved)
            items.append(u"\u2022 "_s + item);
        blocks.append(items.join(u'\n'));
        blocks.append(u"Remove them yourself, or try Delete All Local Data again."_s);
    }
    blocks.append(u"What this could not reach:"_s);
    QStringList unreachable;
    // These get a blank line between them, unlike the leftovers above, so each stands as a
    // paragraph of its own.
    for (const QString& item : LocalDataEraser::unreachableItems())
        unreachable.append(u"\u2022 "_s + item);
    blocks.append(unreachable.join(u"\n\n"_s));
    return blocks.join(u"\n\n"_s);
}

QMessageBox* PrivacySettingsView::deletionReport(const AppState::DeletionReport& report, QWidget* parent)
{
    // Builds the box and does nothing more: it is not shown, not tracked in m_dialog and not set
    // to delete itself. showDeletionReport() adds those steps. A caller that passes no parent has
    // to delete the box.
    auto* alert = new QMessageBox(parent);
    alert->setObjectName(u"showDeleteReport"_s);
    alert->setIcon(report.notRemoved.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    const QString title = deletionReportTitle(report);
    alert->setWindowTitle(title);
    // It names the files and folders that could not be removed, as the disk holds them.
    OutsideText::setTexts(*alert, title, deletionReportMessage(report));
    QPushButton* ok = alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    ok->setObjectName(u"ok"_s);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    return alert;
}

void PrivacySettingsView::showDeletionReport(const AppState::DeletionReport& report)
{
    // This does not give way to a box that is already open, as showNotice() does, so the result of
    // an erase is not dropped. The tracked pointer moves to the report, and the handler of an
    // earlier box then finds a pointer that is not its own and leaves it.
    QMessageBox* alert = deletionReport(report, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_dialog == alert)
            m_dialog = nullptr;
    });
    m_dialog = alert;
    MessageBoxTitle::keepWhole(*alert);
    alert->open();
}

// ---- Sheets ----

void PrivacySettingsView::presentSheet(QWidget* sheet)
{
    // Takes over the sheet it is given. Callers create the sheet before this test, so one that
    // comes while another is open has to be deleted here; otherwise it would stay as an unseen
    // child of the pane for as long as the pane lives.
    if (m_sheet) {
        sheet->deleteLater();
        return;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The modality takes effect when a window is shown, so it has to be set before show() below.
    sheet->setWindowModality(Qt::WindowModal);
    // The `finished` signal exists on dialogs, hence the cast. The pointer is cleared as soon as
    // the dialog ends, before it is deleted, so the next sheet can open straight away. The
    // comparison keeps a late signal from clearing the pointer of a newer sheet.
    if (auto* dialog = qobject_cast<QDialog*>(sheet)) {
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_sheet == dialog)
                m_sheet = nullptr;
        });
    }
    m_sheet = sheet;
    sheet->show();
}

void PrivacySettingsView::openNetworkLedger()
{
    // A fresh panel over the process-wide ledger each time; it loads its rows once shown.
    presentSheet(new NetworkLedgerView(this));
}

void PrivacySettingsView::openProof()
{
    // The panel learns from the flag whether this build has a private cloud, the same answer from
    // which buildLeaves() chose the text about it.
    presentSheet(new ProofPanelView(m_viewModel.appState().router().privateCloudPinsConfigured(), this));
}

void PrivacySettingsView::openPrivacyPolicy()
{
    // The policy text depends on what the build reaches. These values come from the same sources
    // as the pane's own sentences, so the policy and the pane describe the same services.
    PrivacyPolicyView::Services services;
    services.builtInSearch = m_viewModel.hasBuiltInSearch();
    services.relay = m_viewModel.appState().router().privateCloudPinsConfigured();
    services.makerSite = QStringLiteral(LUMARET_MAKER_SITE);
    presentSheet(new PrivacyPolicyView(this, {}, services));
}

void PrivacySettingsView::openCrashReport()
{
    CrashReportService& crashReports = m_viewModel.appState().crashReports();
    // The callbacks live in the sheet and run at a later press. A QPointer turns null when the
    // service is destroyed, so a press after that does nothing, where a captured reference would
    // be left dangling.
    QPointer<CrashReportService> service(&crashReports);
    presentSheet(new CrashReportReviewView(
        crashReports.pending(),
        [service] {
            if (service)
                service->sendPending();
        },
        [service] {
            if (service)
                service->dismissPending();
        },
        this));
}
