/*
 * Shows the computers found on the network, the models one of them serves, and a way to type a
 * computer's name by hand. Controls hand the user's choice to the view model and leave the rest of
 * the group alone; signals from the view model, the network browser and the model server browser
 * then lead to the sync methods, which redraw from the state they read there. The constructor
 * builds the widgets, connects the signals and then draws the first state itself. The manual entry
 * is built through a callback, so its two pointers stay null until that has run, and code that
 * uses them has to allow for it.
 */
#include "ui/settings/AIOtherComputerGroup.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/setup/ModelSearchButton.h"
#include "ui/setup/NetworkAccessHelpView.h"
#include "ui/setup/NetworkDiscoveryStatusView.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ElidedComboBox.h"
#include "ui/style/ElidedLabel.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Paired by position with ModelServerApps::all(): the entry at index 0 labels the first app of
// that list, and so on. A change to the order or number of apps there has to be made here too.
constexpr std::array<const char16_t*, 3> appLabels{u"Ollama", u"LM Studio", u"Something else"};

// Stops at the first character that is neither a space nor a tab. Empty text never enters the loop
// and so counts as blank, as " \t" does, while " a" does not.
bool isBlank(const QString& text)
{
    // Only spaces and tabs count as blank here; a line break is something typed.
    for (QChar c : text) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

// One computer of the list: the whole row is a button.
QPushButton* computerRow(const NetworkComputerBrowser::Computer& computer, const QString& shown, bool inUse)
{
    auto* row = new QPushButton;
    row->setObjectName(u"computer:"_s + computer.hostname);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, as all that is seen sits in child labels. This gives a
    // screen reader the name and, in words, what the badge and the checkmark show.
    row->setAccessibleName(shown + (inUse ? u", in use"_s : QString()));
    row->setStyleSheet(u"QPushButton { border: none; text-align: left; padding: 4px 2px; }"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 3, 2, 3);
    layout->setSpacing(8);
    auto* symbol = new QLabel;
    // A pixmap keeps the colour it was drawn with, so it is drawn again from the row's palette
    // when the colours change.
    PaletteFollow::onChange(*symbol, [symbol, row] {
        symbol->setPixmap(SymbolImages::pixmap(u"desktopcomputer"_s, 16, DesignTokens::secondary(row->palette()),
                                               row->devicePixelRatioF()));
    });
    // Each label in the row lets mouse events through to the button beneath, so a press on the
    // icon, the name or the badge is a press on the row.
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = new ElidedLabel(shown);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    names->addWidget(name);
    if (inUse) {
        auto* badge = new QLabel(u"in use"_s);
        badge->setObjectName(u"computerInUse"_s);
        QFont small = DesignTokens::font(DesignTokens::TextStyle::caption);
        small.setPointSizeF(small.pointSizeF() - 1);
        badge->setFont(small);
        PaletteFollow::setColour(*badge, [](const QPalette& colours) {
            return SymbolLabel::colour(SymbolLabel::Tone::success, colours);
        });
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        names->addWidget(badge);
    }
    layout->addLayout(names, 1);
    auto* trailing = new QLabel;
    trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Both forms are plain labels. "Use" looks like an action, but the click belongs to the whole
    // row and is connected in rebuildComputers().
    if (inUse) {
        trailing->setObjectName(u"computerCheckmark"_s);
        PaletteFollow::onChange(*trailing, [trailing, row] {
            trailing->setPixmap(SymbolImages::pixmap(u"checkmark.circle.fill"_s, 16,
                                                     SymbolLabel::colour(SymbolLabel::Tone::success, row->palette()),
                                                     row->devicePixelRatioF()));
        });
    } else {
        trailing->setObjectName(u"computerUse"_s);
        trailing->setText(u"Use"_s);
        trailing->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
        PaletteFollow::setColour(*trailing, DesignTokens::accent);
    }
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    // A push button works out its size from its own text and icon, not from a layout placed inside
    // it. Without this minimum the row could be too low for a name with the "in use" badge under
    // it.
    row->setMinimumHeight(layout->sizeHint().height());
    return row;
}

}  // namespace

// The index goes into the array unchecked, so it has to be 0, 1 or 2.
QString AIOtherComputerGroup::appLabel(int index) { return QString::fromUtf16(appLabels[std::size_t(index)]); }

AIOtherComputerGroup::AIOtherComputerGroup(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"aiOtherComputerGroup"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* warning = new SymbolLabel(u"wifi.exclamationmark"_s, AISettingsView::unencryptedNetworkWarning(),
                                    SymbolLabel::Tone::secondary);
    warning->setObjectName(u"unencryptedNetworkWarning"_s);
    column->addWidget(warning);

    // The status view is given the network browser and follows it by itself; this group decides
    // only whether the view is visible, in syncDiscovery().
    NetworkComputerBrowser& computers = m_viewModel.networkBrowser();
    m_discovery = new NetworkDiscoveryStatusView(computers, m_viewModel.canRelaunch(), u"No other computers found."_s);
    m_discovery->setObjectName(u"networkDiscoveryStatus"_s);
    connect(m_discovery, &NetworkDiscoveryStatusView::relaunchRequested, &m_viewModel,
            &SettingsViewModel::quitAndReopen);
    column->addWidget(m_discovery);
    m_computers = new QWidget;
    m_computers->setObjectName(u"computerList"_s);
    m_computerRows = new QVBoxLayout(m_computers);
    m_computerRows->setContentsMargins(0, 0, 0, 0);
    m_computerRows->setSpacing(2);
    column->addWidget(m_computers);

    m_app = new QComboBox;
    m_app->setObjectName(u"otherComputerApp"_s);
    // The label and the stored raw value of an item come from two lists read at the same index,
    // and the handlers below turn an item's index back into an app through ModelServerApps::all().
    // The items must therefore stay in that order, unsorted.
    for (int i = 0; i < int(appLabels.size()); ++i)
        m_app->addItem(appLabel(i), ModelServerApps::rawValue(ModelServerApps::all().at(i)));
    auto* appRow = new QHBoxLayout;
    auto* appLabelText = new QLabel(u"That computer runs"_s);
    appLabelText->setBuddy(m_app);
    appRow->addWidget(appLabelText);
    appRow->addStretch(1);
    appRow->addWidget(m_app);
    column->addLayout(appRow);

    m_searching = new QWidget;
    m_searching->setObjectName(u"modelSearchProgress"_s);
    auto* searchingLayout = new QHBoxLayout(m_searching);
    searchingLayout->setContentsMargins(0, 0, 0, 0);
    searchingLayout->setSpacing(6);
    searchingLayout->addStretch(1);
    searchingLayout->addWidget(new ActivitySpinner(12));
    auto* checking = new QLabel(u"Checking what it can run\u2026"_s);
    checking->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    searchingLayout->addWidget(checking);
    searchingLayout->addStretch(1);
    column->addWidget(m_searching);

    // Holds the failure sentence and, below it, the help view that syncHelp() adds and removes.
    // Hiding this one widget hides both.
    m_failed = new QWidget;
    m_failedLayout = new QVBoxLayout(m_failed);
    m_failedLayout->setContentsMargins(0, 0, 0, 0);
    m_failedLayout->setSpacing(6);
    m_failure = new SymbolLabel(u"exclamationmark.triangle.fill"_s, {}, SymbolLabel::Tone::warning);
    m_failure->setObjectName(u"modelSearchFailure"_s);
    m_failedLayout->addWidget(m_failure);
    column->addWidget(m_failed);

    // This row and the current model row below are alternatives: syncModel() shows one of them at
    // most.
    m_modelPickerRow = new QWidget;
    auto* pickerLayout = new QHBoxLayout(m_modelPickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    m_modelPicker = new ElidedComboBox;
    m_modelPicker->setObjectName(u"otherComputerModel"_s);
    auto* pickerLabel = new QLabel(u"Model"_s);
    pickerLabel->setBuddy(m_modelPicker);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addStretch(1);
    pickerLayout->addWidget(m_modelPicker);
    column->addWidget(m_modelPickerRow);

    m_currentModelRow = new QWidget;
    m_currentModelRow->setObjectName(u"currentModelRow"_s);
    auto* currentLayout = new QHBoxLayout(m_currentModelRow);
    currentLayout->setContentsMargins(0, 0, 0, 0);
    currentLayout->setSpacing(8);
    currentLayout->addWidget(new QLabel(u"Model"_s));
    currentLayout->addStretch(1);
    m_currentModel = new ElidedLabel;
    m_currentModel->setObjectName(u"currentModel"_s);
    // The name is taken literally, so a model name that happens to contain markup is not rendered
    // as rich text.
    m_currentModel->setTextFormat(Qt::PlainText);
    PaletteFollow::setColour(*m_currentModel, DesignTokens::secondary);
    m_showChoices = new QPushButton(u"Show Choices"_s);
    m_showChoices->setObjectName(u"showChoices"_s);
    m_showChoices->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    currentLayout->addWidget(m_currentModel);
    currentLayout->addWidget(m_showChoices);
    column->addWidget(m_currentModelRow);

    m_capabilities = SettingsSection::caption({});
    m_capabilities->setObjectName(u"modelCapabilities"_s);
    column->addWidget(m_capabilities);

    // The row calls back for its content, and makeManualEntry() sets m_computerName and
    // m_findModels as it runs. Until then both are null, which syncManualEntry() checks.
    m_manualEntry = new ExpandableRow(u"Not listed? Enter it manually"_s, std::nullopt, u"keyboard"_s,
                                      [this] { return makeManualEntry(); });
    m_manualEntry->setObjectName(u"manualEntry"_s);
    column->addWidget(m_manualEntry);

    ModelServerBrowser& browser = m_viewModel.browser();
    connect(&computers, &NetworkComputerBrowser::computersChanged, this, &AIOtherComputerGroup::rebuildComputers);
    // The discovery status redraws itself while the network is searched (connected before this).
    connect(&computers, &NetworkComputerBrowser::isBrowsingChanged, this, &AIOtherComputerGroup::shownChanged);
    for (auto signal : {&NetworkComputerBrowser::browseFailureChanged, &NetworkComputerBrowser::localNetworkDeniedChanged})
        connect(&computers, signal, this, &AIOtherComputerGroup::syncDiscovery);
    // The "in use" mark is fixed when a row is made, so a change of source needs new rows as well
    // as a new look at the model.
    connect(&m_viewModel, &SettingsViewModel::sourceChanged, this, [this] {
        rebuildComputers();
        syncModel();
    });
    connect(&browser, &ModelServerBrowser::stateChanged, this, &AIOtherComputerGroup::syncSearch);
    connect(&browser, &ModelServerBrowser::needsNetworkAccessHelpChanged, this, &AIOtherComputerGroup::syncHelp);
    // Setting the index from code does not emit activated, so the app is not sent back to the view
    // model. The help is written for one app and has to follow the change.
    connect(&m_viewModel, &SettingsViewModel::otherComputerAppChanged, this, [this](ModelServerApp app) {
        m_app->setCurrentIndex(int(ModelServerApps::all().indexOf(app)));
        syncHelp();
    });
    // activated comes only from a choice made by the user, unlike currentIndexChanged, which would
    // also answer the calls to setCurrentIndex() in this class.
    connect(m_app, &QComboBox::activated, this,
            [this](int index) { m_viewModel.setOtherComputerApp(ModelServerApps::all().at(index)); });
    connect(m_modelPicker, &QComboBox::activated, this,
            [this](int index) { m_viewModel.useChosenServer(m_modelPicker->itemText(index)); });
    connect(m_showChoices, &QPushButton::clicked, this, [this] {
        QPointer<SettingsViewModel> weak(&m_viewModel);
        // On the next turn of the event loop, and only while the view model is there.
        QMetaObject::invokeMethod(
            &m_viewModel,
            [weak] {
                if (weak)
                    weak->refreshModelChoices();
            },
            Qt::QueuedConnection);
    });
    connect(&m_viewModel, &SettingsViewModel::modelCapabilitySummaryChanged, this, &AIOtherComputerGroup::syncModel);
    connect(&m_viewModel, &SettingsViewModel::otherComputerNameChanged, this, &AIOtherComputerGroup::syncManualEntry);

    m_app->setCurrentIndex(int(ModelServerApps::all().indexOf(m_viewModel.otherComputerApp())));
    // No signal reports the state that already exists, so it is drawn here. These two calls reach
    // all the other sync methods: the first ends in syncDiscovery(), the second runs syncHelp(),
    // syncModel() and syncManualEntry().
    rebuildComputers();
    syncSearch();
}

// Replaces every row instead of comparing old with new. A row therefore lives only until the next
// change of the computers or of the source, and no pointer to one should be kept.
void AIOtherComputerGroup::rebuildComputers()
{
    while (QLayoutItem* item = m_computerRows->takeAt(0)) {
        // A row may be the sender of the click that led here.
        item->widget()->hide();
        // Deleting the row at once could destroy a button that is still delivering its clicked
        // signal. It is hidden first because it stays a child of the list until the event loop
        // deletes it. The layout item is separate: takeAt() hands it over, so it is deleted here.
        item->widget()->deleteLater();
        delete item;
    }
    const QList<NetworkComputerBrowser::Computer>& computers = m_viewModel.networkBrowser().computers();
    for (const NetworkComputerBrowser::Computer& computer : computers) {
        // The shown name is worked out with the whole list at hand, so it is asked for again for
        // each row at every rebuild.
        QPushButton* row = computerRow(computer, NetworkComputerBrowser::shownName(computer, computers),
                                       m_viewModel.isServerInUse(computer.hostname));
        // The click comes later, when the browser's list may have changed, so the handler keeps
        // its own copy and not a reference to the entry.
        const QString hostname = computer.hostname;
        connect(row, &QPushButton::clicked, this, [this, hostname] {
            // The host name, not the name shown, is what a search can reach.
            m_viewModel.setOtherComputerName(hostname);
            // findModels() is given no name, so the computer has to be set in the view model
            // before it is called.
            m_viewModel.findModels();
        });
        m_computerRows->addWidget(row);
    }
    m_computers->setVisible(!computers.isEmpty());
    syncDiscovery();
}

void AIOtherComputerGroup::syncDiscovery()
{
    // While computers are listed, the search's progress and its empty outcome have nothing to say;
    // a search that can no longer go on (every browser failed, whenever that happens, or the network
    // is closed to it) is said above them, with its Try Again.
    const NetworkComputerBrowser& browser = m_viewModel.networkBrowser();
    // With two computers listed and no trouble the status is hidden; with none listed it shows;
    // with two listed and a browse failure it shows above them.
    m_discovery->setVisible(browser.computers().isEmpty() || browser.browseFailure().has_value()
                            || browser.localNetworkDenied());
    Q_EMIT shownChanged();
}

// The hub for a change in the model search: it shows the progress or the failure, then brings the
// help, the picker and the manual entry into line. Some of these emit shownChanged themselves, so
// one change of state gives several signals; the last comes when all parts are up to date.
void AIOtherComputerGroup::syncSearch()
{
    using Kind = ModelServerBrowser::State::Kind;
    const ModelServerBrowser::State& state = m_viewModel.browser().state();
    m_searching->setVisible(state.kind == Kind::searching);
    m_failed->setVisible(state.kind == Kind::failed);
    if (state.kind == Kind::failed)
        m_failure->setText(state.message);
    syncHelp();
    syncModel();
    syncManualEntry();
    Q_EMIT shownChanged();
}

// Keeps at most one help view, and only while a search has failed and the browser asks for help. A
// view already made for the chosen app is left as it is, with no signal. After a switch from one
// app to another the old view is deleted and a new one made.
void AIOtherComputerGroup::syncHelp()
{
    const bool wanted = m_viewModel.browser().state().kind == ModelServerBrowser::State::Kind::failed
        && m_viewModel.browser().needsNetworkAccessHelp();
    const ModelServerApp app = m_viewModel.otherComputerApp();
    auto* current = qobject_cast<NetworkAccessHelpView*>(m_help);
    if (wanted && current && current->app() == app)
        return;
    // Deleting the widget also takes it out of the layout, and deleting null does nothing. The
    // pointer is cleared at once because the next call casts it again.
    delete m_help;
    m_help = nullptr;
    if (wanted) {
        m_help = new NetworkAccessHelpView(app);
        m_help->setObjectName(u"networkAccessHelp"_s);
        m_failedLayout->addWidget(m_help);
        m_help->show();  // at once, not on the layout's next turn
    }
    Q_EMIT shownChanged();
}

void AIOtherComputerGroup::syncModel()
{
    using Kind = ModelServerBrowser::State::Kind;
    const ModelServerBrowser::State& state = m_viewModel.browser().state();
    const QString model = m_viewModel.appState().settings().model();
    // A search that succeeded with an empty list counts as not found, so the current model is
    // shown instead of an empty picker.
    const bool found = state.kind == Kind::found && !state.models.isEmpty();
    if (found) {
        // The list as the server gave it; the current model need not be among it.
        const QSignalBlocker quiet(m_modelPicker);
        // Filling an empty combo box selects its first item by itself, so the index is set last.
        // Signals stay blocked through all three steps.
        m_modelPicker->clear();
        m_modelPicker->addItems(state.models);
        // With the models "a" and "b", a current model "b" gives index 1, while "c" gives -1 and
        // leaves the picker without a selection, so it does not present a model that is not the
        // one set.
        m_modelPicker->setCurrentIndex(int(state.models.indexOf(model)));
    }
    m_modelPickerRow->setVisible(found);
    // When there are no choices to show and no model is set either, both rows are hidden.
    m_currentModelRow->setVisible(!found && !model.isEmpty());
    m_currentModel->setText(model);
    m_showChoices->setEnabled(state.kind != Kind::searching);
    const std::optional<QString>& summary = m_viewModel.modelCapabilitySummary();
    m_capabilities->setText(summary.value_or(QString()));
    m_capabilities->setVisible(summary.has_value());
    Q_EMIT shownChanged();
}

void AIOtherComputerGroup::syncManualEntry()
{
    // Before the entry is built there is nothing to update; makeManualEntry() calls this method
    // itself once the fields exist, so changes skipped here are not lost.
    if (!m_computerName)
        return;
    // Setting the text moves the cursor to the end. The comparison keeps the user's own typing,
    // which comes back through the view model, from disturbing the cursor in the middle of a word.
    if (m_computerName->text() != m_viewModel.otherComputerName())
        m_computerName->setText(m_viewModel.otherComputerName());
    // While a search runs the button stays enabled and keeps the keyboard: it is busy, and ignores
    // presses until the search ends.
    m_findModels->setEnabled(!isBlank(m_viewModel.otherComputerName()));
    ModelSearchButton::follow(*m_findModels, m_viewModel.browser().state());
}

// Returns the entry without a parent, for the expandable row that asked for it. It must set both
// member pointers before the call to syncManualEntry() at its end, which fills in the name and the
// button's state.
QWidget* AIOtherComputerGroup::makeManualEntry()
{
    auto* entry = new QWidget;
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(u"Computer name or IP"_s);
    m_computerName = new QLineEdit;
    m_computerName->setObjectName(u"otherComputerName"_s);
    m_computerName->setPlaceholderText(u"mac-mini"_s);
    m_computerName->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    label->setBuddy(m_computerName);
    m_findModels = new QPushButton(u"Find Models"_s);
    m_findModels->setObjectName(u"findModels"_s);
    layout->addWidget(label);
    layout->addWidget(m_computerName, 1);
    layout->addWidget(m_findModels);
    // textEdited reports typing only, so the setText() in syncManualEntry() does not write the
    // name back to the view model.
    connect(m_computerName, &QLineEdit::textEdited, &m_viewModel, &SettingsViewModel::setOtherComputerName);
    connect(&BusyButton::of(*m_findModels), &BusyButton::started, &m_viewModel, &SettingsViewModel::findModels);
    syncManualEntry();
    return entry;
}
