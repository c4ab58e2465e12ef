/*
 * Builds a settings page of five stacked sections and keeps its controls in step with a
 * SettingsViewModel. The build methods create the widgets, store those needed later in members and
 * route user actions to the view model's setters; the sync methods go the other way, reading the
 * view model and writing to the widgets. The constructor builds first, then connects the view
 * model's change signals, then runs the sync methods once, and that order matters because the
 * syncs dereference members the builders fill. Changes to the appearance, the shortcuts or a
 * refusal sentence end in syncHeadings, which refreshes the section headers after the visible
 * texts have changed.
 */
#include "ui/settings/GeneralSettingsView.h"

#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/privacy/BugReportSheet.h"
#include "ui/settings/GalleryBackdropPicker.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/ShortcutRecorder.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/LinkButton.h"
#include "ui/style/SymbolImages.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

}  // namespace

// Both references are kept, not copied, so the view model and the backdrop library must outlive
// this view. The library is used only when syncAppearance makes the gallery picker.
GeneralSettingsView::GeneralSettingsView(SettingsViewModel& viewModel, BackdropLibrary& backdrops, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_backdrops(backdrops)
{
    setObjectName(u"generalSettingsView"_s);
    setMinimumHeight(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);
    // The builders return sections without a parent; adding them to the layout makes them children
    // of this view, which then owns them and lets syncHeadings find them.
    layout->addWidget(buildSystemSection());
    layout->addWidget(buildAppearanceSection());
    layout->addWidget(buildChatSection());
    layout->addWidget(buildHelpSection());
    layout->addWidget(buildShortcutsSection());
    // Takes the spare height, so the sections stay packed at the top of a tall window.
    layout->addStretch(1);

    connect(&m_viewModel, &SettingsViewModel::launchAtLoginChanged, this, &GeneralSettingsView::syncLaunchAtLogin);
    connect(&m_viewModel, &SettingsViewModel::notificationStatusChanged, this,
            &GeneralSettingsView::syncNotifications);
    connect(&m_viewModel, &SettingsViewModel::appearanceChanged, this, &GeneralSettingsView::syncAppearance);
    // The checkbox itself is the receiver here, so it has to exist before this line. Its toggled
    // signal writes back to the view model, but setChecked emits nothing when the state is already
    // right, so the round trip ends there.
    connect(&m_viewModel, &SettingsViewModel::showMenuBarIconChanged, m_menuBarIcon, &QCheckBox::setChecked);
    connect(&m_viewModel, &SettingsViewModel::reduceAnimationChanged, m_reduceAnimation, &QCheckBox::setChecked);
    // Looks the item up by its stored raw value. setCurrentIndex does not emit activated, the
    // signal the combo box writes through, so this update is not sent back to the view model.
    connect(&m_viewModel, &SettingsViewModel::chatTextSizeChanged, this,
            [this](ChatTextSize size) { m_textSize->setCurrentIndex(m_textSize->findData(toRaw(size))); });
    // Both signals must keep the same signature, or the braced list has no single type for the
    // loop variable. Their arguments are dropped, since syncShortcuts reads both keys afresh.
    for (auto signal : {&SettingsViewModel::chatShortcutChanged, &SettingsViewModel::pushToTalkShortcutChanged})
        connect(&m_viewModel, signal, this, &GeneralSettingsView::syncShortcuts);
    connect(&m_viewModel, &SettingsViewModel::shortcutErrorChanged, this, &GeneralSettingsView::syncShortcuts);

    // First fill. The tray icon, reduced animation and text size are missing here because their
    // builders already read the starting value.
    syncLaunchAtLogin();
    syncNotifications();
    syncAppearance();
    syncShortcuts();
}

QWidget* GeneralSettingsView::buildSystemSection()
{
    auto* section = new SettingsSection;

    m_launchAtLogin = new QCheckBox(u"Launch at login"_s);
    m_launchAtLogin->setObjectName(u"launchAtLogin"_s);
    // Uses clicked rather than toggled: clicked comes from the user, not from setChecked, so the
    // setChecked in syncLaunchAtLogin cannot call the setter again.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool checked) {
        m_viewModel.setLaunchAtLogin(checked);
        // The switch shows what the login item reports, so a refused change snaps back.
        syncLaunchAtLogin();
    });
    section->addRow(m_launchAtLogin);
    m_launchMessage = SettingsSection::caption({}, true);
    m_launchMessage->setObjectName(u"launchAtLoginMessage"_s);
    section->addRow(m_launchMessage);
    m_openLoginItems = new LinkButton(u"Open Login Items"_s);
    section->addRow(m_openLoginItems);

    m_menuBarIcon = new QCheckBox(u"Show icon in the system tray"_s);
    m_menuBarIcon->setObjectName(u"showMenuBarIcon"_s);
    // Set before the connection below, so that showing the stored value is not written back as if
    // the user had changed it.
    m_menuBarIcon->setChecked(m_viewModel.showMenuBarIcon());
    connect(m_menuBarIcon, &QCheckBox::toggled, &m_viewModel, &SettingsViewModel::setShowMenuBarIcon);
    section->addRow(m_menuBarIcon);
    section->addRow(SettingsSection::caption(
        u"Lumaret's window is always in your desktop's panel. The tray icon is an extra way to open it."_s, false,
        m_menuBarIcon));

    // The state is a line the keyboard stops on, read as "Notifications: Allowed" (with why, when no
    // button below says it); it has no label tied to it, which a screen reader would read again.
    m_notificationValue = new SymbolLabel({}, {}, SymbolLabel::Tone::primary, DesignTokens::TextStyle::body);
    m_notificationValue->setObjectName(u"notificationStatus"_s);
    m_notificationValue->setFocusPolicy(Qt::TabFocus);
    // Maximum lets the label grow no wider than its text needs; the stretch before it takes the
    // rest and holds it at the trailing edge.
    m_notificationValue->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* notificationRow = new QWidget;
    auto* notificationLayout = new QHBoxLayout(notificationRow);
    notificationLayout->setContentsMargins(0, 0, 0, 0);
    notificationLayout->addWidget(new QLabel(u"Notifications"_s));
    notificationLayout->addStretch(1);
    notificationLayout->addWidget(m_notificationValue);
    section->addRow(notificationRow);
    m_notificationsDenied = SettingsSection::caption(
        u"No notification service answers on this desktop, so replies that finish while you're in another app, and "
        u"an approval that is waiting on you, cannot reach you. Start your desktop's notification service (a bare "
        u"window manager may need one added, such as dunst) and they can reach you again."_s,
        true);
    m_notificationsDenied->setObjectName(u"notificationsDenied"_s);
    section->addRow(m_notificationsDenied);
    m_openNotificationSettings = new LinkButton(u"Open Notification Settings"_s);
    // Reads the caption's text, so the caption must be made first. syncNotifications reuses the
    // same text, which keeps what is shown and what is spoken from drifting apart.
    SettingsSection::explain(*m_openNotificationSettings, m_notificationsDenied->text());
    connect(m_openNotificationSettings, &QPushButton::clicked, &m_viewModel,
            &SettingsViewModel::openNotificationSettings);
    section->addRow(m_openNotificationSettings);
    m_allowNotifications = new QPushButton(u"Allow Notifications\u2026"_s);
    m_allowNotifications->setObjectName(u"allowNotifications"_s);
    connect(m_allowNotifications, &QPushButton::clicked, &m_viewModel, &SettingsViewModel::allowNotifications);
    // syncNotifications hides this whole row through the button's parentWidget(), so the button
    // must stay a direct child of it. Nesting it deeper would hide only the inner widget.
    auto* allowRow = new QWidget;
    auto* allowLayout = new QHBoxLayout(allowRow);
    allowLayout->setContentsMargins(0, 0, 0, 0);
    allowLayout->addWidget(m_allowNotifications);
    allowLayout->addStretch(1);
    section->addRow(allowRow);
    m_notificationsCaption = SettingsSection::caption(
        u"Used for replies that finish while you're in another app, and an approval that is waiting on you."_s, false,
        m_allowNotifications);
    section->addRow(m_notificationsCaption);
    return section;
}

QWidget* GeneralSettingsView::buildAppearanceSection()
{
    auto* section = new SettingsSection(u"Appearance"_s);
    auto* segments = new QWidget;
    segments->setObjectName(u"appearanceChoice"_s);
    // The radio buttons' group, named by the row's label.
    AccessibleControls::setRole(*segments, QAccessible::Grouping);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // One joined control; the chosen segment is filled with the accent colour.
    // A style sheet takes the palette's colours when it is applied: it is applied again at each
    // change of appearance.
    // Followed on the enclosing view: a widget under a style sheet keeps the palette it was given.
    PaletteFollow::onChange(*this, [this, segments] {
        // The two names must match object names the loop below gives to segments, "appearance-"
        // plus the raw value. A changed raw value has to be changed here too.
        segments->setStyleSheet(
            PaletteFollow::segmentedSheet(palette(), u"appearance-system"_s, u"appearance-gallery"_s, 10));
    });
    // A button group is not a widget and no layout adopts it, so it gets this view as its parent.
    m_appearance = new QButtonGroup(this);
    m_appearance->setExclusive(true);
    for (std::size_t i = 0; i < allAppAppearances.size(); ++i) {
        const AppAppearance appearance = allAppAppearances[i];
        auto* segment = new QPushButton(title(appearance));
        segment->setObjectName(u"appearance-"_s + toRaw(appearance));
        segment->setCheckable(true);
        // One choice of four: each segment is a radio button to a screen reader, and the arrows
        // move the choice inside the group while Tab stops once, on the chosen one.
        segment->setAutoExclusive(true);
        segmentLayout->addWidget(segment);
        // The id is the index into allAppAppearances: clicking the third segment emits 2 and picks
        // allAppAppearances[2]. syncAppearance uses the same ids to find the buttons, so both rely
        // on this numbering.
        m_appearance->addButton(segment, int(i));
    }
    // idClicked reports clicks, not setChecked, so syncAppearance can check a segment without
    // writing the appearance back.
    connect(m_appearance, &QButtonGroup::idClicked, this,
            [this](int id) { m_viewModel.setAppearance(allAppAppearances[std::size_t(id)]); });
    section->addLabelledRow(u"Appearance"_s, segments);

    // Holds the place for the picker between the appearance row and the checkbox below, since the
    // picker may be made long after the rows are laid out.
    m_pickerSlot = new QWidget;
    auto* slotLayout = new QVBoxLayout(m_pickerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    section->addRow(m_pickerSlot);

    m_reduceAnimation = new QCheckBox(u"Reduce animation"_s);
    m_reduceAnimation->setObjectName(u"reduceAnimation"_s);
    m_reduceAnimation->setChecked(m_viewModel.reduceAnimation());
    connect(m_reduceAnimation, &QCheckBox::toggled, &m_viewModel, &SettingsViewModel::setReduceAnimation);
    section->addRow(m_reduceAnimation);
    section->sayUnsaidTexts(*section);
    return section;
}

QWidget* GeneralSettingsView::buildChatSection()
{
    auto* section = new SettingsSection(u"Chat"_s);
    m_textSize = new QComboBox;
    m_textSize->setObjectName(u"textSize"_s);
    // Items are added in the order of allChatTextSizes, so an item's index is also its index in
    // that array, which the activated handler relies on. The raw value stored with it serves the
    // lookups by findData.
    for (ChatTextSize size : allChatTextSizes)
        m_textSize->addItem(title(size), toRaw(size));
    m_textSize->setCurrentIndex(m_textSize->findData(toRaw(m_viewModel.chatTextSize())));
    connect(m_textSize, &QComboBox::activated, this,
            [this](int index) { m_viewModel.setChatTextSize(allChatTextSizes[std::size_t(index)]); });
    section->addLabelledRow(u"Text size"_s, m_textSize);
    section->addRow(SettingsSection::caption(u"Also in the View menu: Ctrl+Plus and Ctrl+Minus."_s, false, m_textSize));
    section->sayUnsaidTexts(*section);
    return section;
}

QWidget* GeneralSettingsView::buildHelpSection()
{
    auto* section = new SettingsSection(u"Help"_s);
    m_reportProblem = new QPushButton(u"Report a problem\u2026"_s);
    // The icon is drawn in a palette colour, so it has to be made again when the palette changes.
    PaletteFollow::onChange(*m_reportProblem, [this] {
        m_reportProblem->setIcon(SymbolImages::icon(u"ladybug"_s, DesignTokens::primary(palette())));
    });
    m_reportProblem->setObjectName(u"reportProblem"_s);
    m_reportProblem->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_reportProblem, &QPushButton::clicked, this, &GeneralSettingsView::showBugReport);
    section->addRow(m_reportProblem);
    // The promise follows what this build can do with a report.
    QLabel* caption = SettingsSection::caption(
        m_viewModel.appState().bugReports().isConfigured()
            ? u"Something broken or confusing? A report goes straight to the people who make Lumaret. Your "
              u"conversations, files and keys are never included."_s
            : u"Something broken or confusing? Write a report and save it as a file or copy it, to attach to an "
              u"email. Your conversations, files and keys are never included."_s);
    caption->setObjectName(u"reportCaption"_s);
    // The button gets the same words as the caption. Whether reports are configured is asked once,
    // while building, so neither text changes later.
    SettingsSection::explain(*m_reportProblem, caption->text());
    section->addRow(caption);
    section->sayUnsaidTexts(*section);
    return section;
}

// The QPointer becomes null when the sheet is destroyed, so bugReportSheet() then returns null
// rather than a dangling pointer.
void GeneralSettingsView::showBugReport()
{
    // Every presentation is a fresh sheet; it goes when it closes.
    m_bugReport = BugReportSheet::present(m_viewModel.appState().bugReports(), this);
}

QWidget* GeneralSettingsView::buildShortcutsSection()
{
    auto* section = new SettingsSection(u"Shortcuts"_s);
    m_chatShortcut = new ShortcutRecorder;
    m_chatShortcut->setObjectName(u"chatShortcut"_s);
    m_pushToTalkShortcut = new ShortcutRecorder;
    m_pushToTalkShortcut->setObjectName(u"pushToTalkShortcut"_s);
    section->addLabelledRow(u"Show or hide Lumaret"_s, m_chatShortcut);
    section->addLabelledRow(u"Push to talk (hold)"_s, m_pushToTalkShortcut);
    m_shortcutError = SettingsSection::caption({}, true);
    m_shortcutError->setObjectName(u"shortcutError"_s);
    section->addRow(m_shortcutError);
    m_recorderRefusal = SettingsSection::caption({}, true);
    m_recorderRefusal->setObjectName(u"shortcutRefusal"_s);
    // Hidden explicitly because syncShortcuts manages only m_shortcutError. This second caption
    // belongs to the pickers: a refusal stays until a later choice is accepted or another refusal
    // replaces its text.
    m_recorderRefusal->hide();
    section->addRow(m_recorderRefusal);

    const auto refuse = [this](const QString& sentence) {
        m_recorderRefusal->setText(sentence);
        m_recorderRefusal->show();
        syncHeadings();
    };
    // A key the other picker already uses is refused: the picker goes back to the stored key.
    const auto chosen = [this, refuse](const std::optional<QString>& refusal) {
        // No value means the view model accepted the key, so an earlier refusal is cleared.
        if (!refusal) {
            m_recorderRefusal->hide();
            syncHeadings();
            return;
        }
        // Restores the pickers first, then shows the sentence. If the chat picker is given a key
        // that setChatShortcut refuses, it returns to chatShortcut() and the returned sentence
        // appears; the headers are refreshed again after that, so they include it.
        syncShortcuts();
        refuse(*refusal);
    };
    connect(m_chatShortcut, &ShortcutRecorder::presetChosen, this,
            [this, chosen](ShortcutPreset preset) { chosen(m_viewModel.setChatShortcut(preset)); });
    connect(m_pushToTalkShortcut, &ShortcutRecorder::presetChosen, this,
            [this, chosen](ShortcutPreset preset) { chosen(m_viewModel.setPushToTalkShortcut(preset)); });
    // A combination the recorder itself refuses reaches no setter, so only the sentence is shown
    // and the pickers are not reset here.
    connect(m_chatShortcut, &ShortcutRecorder::combinationRefused, this, refuse);
    connect(m_pushToTalkShortcut, &ShortcutRecorder::combinationRefused, this, refuse);
    section->sayUnsaidTexts(*section);
    return section;
}

void GeneralSettingsView::syncLaunchAtLogin()
{
    // Reads the state back instead of trusting the click. Without a message the caption is emptied
    // and hidden, and the description is cleared too, so an old reason is not read out with the
    // switch.
    m_launchAtLogin->setChecked(m_viewModel.launchAtLoginOn());
    const std::optional<QString> message = m_viewModel.launchAtLoginMessage();
    m_launchMessage->setText(message.value_or(QString()));
    m_launchMessage->setVisible(message.has_value());
    m_openLoginItems->setVisible(m_viewModel.showsOpenLoginItems());
    // Why the switch did not take is heard with it.
    SettingsSection::describe(*m_launchAtLogin, message.value_or(QString()));
}

void GeneralSettingsView::syncNotifications()
{
    using Rows = SettingsViewModel::NotificationRows;
    const QString value = m_viewModel.notificationValueText();
    m_notificationValue->setText(value);
    const Rows rows = m_viewModel.notificationRows();
    m_notificationsDenied->setVisible(rows == Rows::denied);
    // Decided apart from the denied caption, so the caption can be shown without this button. It
    // must be set before the accessible name below is built, which depends on it.
    m_openNotificationSettings->setVisible(m_viewModel.showsOpenNotificationSettings());
    m_allowNotifications->parentWidget()->setVisible(rows == Rows::notDetermined);
    m_notificationsCaption->setVisible(rows == Rows::notDetermined);
    // Why they are off goes with the button that turns them on where there is one, else here.
    const bool deniedSaid = m_openNotificationSettings->isVisibleTo(this);
    // The button's visibility is asked relative to this view because isVisible() is false until
    // the window is on screen, as in the constructor's first call. When denied with no button
    // shown, the name is "Notifications: " and the value, followed by the denied text; with the
    // button shown, the second part is empty.
    m_notificationValue->setAccessibleName(SettingsSection::sentences(
        {u"Notifications: "_s + value,
         rows == Rows::denied && !deniedSaid ? m_notificationsDenied->text() : QString()}));
}

void GeneralSettingsView::syncAppearance()
{
    const AppAppearance appearance = m_viewModel.appearance();
    for (std::size_t i = 0; i < allAppAppearances.size(); ++i) {
        QAbstractButton* segment = m_appearance->button(int(i));
        const bool chosen = allAppAppearances[i] == appearance;
        // Checking the chosen segment is enough: the exclusive group unchecks the previous one.
        if (chosen)
            segment->setChecked(true);
        // Tab reaches the group on its chosen segment only.
        segment->setFocusPolicy(chosen ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // Made once, on first need, and kept afterwards. Leaving the gallery appearance only hides the
    // slot, so coming back shows the same picker.
    if (m_viewModel.showsGalleryPicker() && !m_galleryPicker) {
        m_galleryPicker = new GalleryBackdropPicker(m_viewModel, m_backdrops);
        m_pickerSlot->layout()->addWidget(m_galleryPicker);
    }
    m_pickerSlot->setVisible(m_viewModel.showsGalleryPicker());
    syncHeadings();
}

void GeneralSettingsView::syncShortcuts()
{
    // Sets both pickers from the stored keys, whichever signal or refusal led here, so a rejected
    // choice does not stay on display.
    m_chatShortcut->setPreset(m_viewModel.chatShortcut());
    m_pushToTalkShortcut->setPreset(m_viewModel.pushToTalkShortcut());
    const std::optional<QString> error = m_viewModel.shortcutError();
    m_shortcutError->setText(error.value_or(QString()));
    m_shortcutError->setVisible(error.has_value());
    syncHeadings();
}

void GeneralSettingsView::syncHeadings()
{
    // Finds the sections by type at any depth, so a new section needs no registration. Call this
    // after texts or visibility have changed, or the headers would describe the earlier state.
    for (SettingsSection* section : findChildren<SettingsSection*>())
        section->syncHeader();
}
