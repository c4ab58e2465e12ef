/*
 * Lets the user name another computer, search it for models and pick one. The view model holds the
 * app, the name, the search and the choice; the widgets write to it and are brought back in line
 * by its signals, through one sync method for each part of the section. Picking a listed computer,
 * for example, stores its name and starts a search, and the signals that follow update the field,
 * the list, the button and the result. The computer list and the result area are emptied and
 * rebuilt at each sync, so no pointer to a widget inside them may be kept across one.
 */
#include "ui/onboarding/OnboardingOtherComputerSection.h"

#include "appstate/OnboardingViewModel.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/Constants.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/setup/ModelSearchButton.h"
#include "ui/setup/NetworkAccessHelpView.h"
#include "ui/setup/NetworkDiscoveryStatusView.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ElidedComboBox.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;

namespace {

// Takes every widget out of `layout` at once; each is deleted once the event that led here is done.
void clear(QVBoxLayout& layout)
{
    // A layout item does not own its widget, so the two are disposed of separately. The widget may
    // be the very button whose click is still running: a click on a computer's row changes the
    // name, which rebuilds the list that row is in. Deleting it at once would pull it away under
    // its own signal.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

QString appTitle(ModelServerApp app)
{
    switch (app) {
    case ModelServerApp::ollama:
        return u"Ollama"_s;
    case ModelServerApp::lmStudio:
        return u"LM Studio"_s;
    case ModelServerApp::other:
        return u"Something else"_s;
    }
    return {};
}

}  // namespace

// A count of 1 gives "Found 1 model. Pick one:", 3 gives "Found 3 models. Pick one:", and 0 takes
// the plural too.
QString OnboardingOtherComputerSection::foundText(qsizetype count)
{
    return u"Found "_s + QString::number(count) + u" model"_s + (count == 1 ? QString() : u"s"_s) + u". Pick one:"_s;
}

OnboardingOtherComputerSection::OnboardingOtherComputerSection(OnboardingViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(u"otherComputerSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(Blocks::text(u"If you run Ollama or LM Studio on a spare computer, "_s
                                       + QString::fromUtf16(Constants::displayName)
                                       + u" can use it instead: nothing leaves your network, and it stays free."_s,
                                   TextStyle::caption, Blocks::Tone::secondary));

    auto* appRow = new QWidget;
    auto* appLayout = new QHBoxLayout(appRow);
    appLayout->setContentsMargins(0, 0, 0, 0);
    appLayout->addWidget(new QLabel(u"That computer runs"_s));
    m_app = new QComboBox;
    m_app->setObjectName(u"otherComputerApp"_s);
    m_app->setAccessibleName(u"That computer runs"_s);
    // The entries follow the order of ModelServerApps::all(), so an index in the box is also an
    // index in that list. The code below relies on this in both directions.
    for (ModelServerApp app : ModelServerApps::all())
        m_app->addItem(appTitle(app), ModelServerApps::rawValue(app));
    m_app->setCurrentIndex(int(ModelServerApps::all().indexOf(model.otherComputerApp())));
    // Connected only after the box is filled and set: adding the first entry already makes it
    // current, and that would overwrite the app stored in the model. An index of -1 means no entry
    // is current and must not reach at().
    connect(m_app, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_model && index >= 0)
            m_model->setOtherComputerApp(ModelServerApps::all().at(index));
    });
    appLayout->addWidget(m_app);
    appLayout->addStretch(1);
    layout->addWidget(appRow);

    NetworkComputerBrowser& network = model.networkBrowser();
    m_discovery = new NetworkDiscoveryStatusView(network, false, std::nullopt);
    layout->addWidget(m_discovery);
    m_computerList = new QWidget;
    m_computerList->setObjectName(u"computerList"_s);
    m_computers = new QVBoxLayout(m_computerList);
    m_computers->setContentsMargins(0, 0, 0, 0);
    m_computers->setSpacing(2);
    layout->addWidget(m_computerList);

    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit(model.otherComputerName());
    m_name->setObjectName(u"otherComputerName"_s);
    m_name->setAccessibleName(u"Computer name"_s);
    m_name->setPlaceholderText(u"studio-pc or 192.168.1.20"_s);
    // textEdited reports typing only, not setText, so a name the model puts into the field is not
    // sent back to it.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_model->setOtherComputerName(text);
    });
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_model && m_model->canFindModels())
            m_model->findModels();
    });
    nameLayout->addWidget(m_name, 1);
    m_find = new QPushButton(u"Find Models"_s);
    m_find->setObjectName(u"findModels"_s);
    m_find->setAutoDefault(false);
    connect(&BusyButton::of(*m_find), &BusyButton::started, this, [this] {
        // Asked again here because the button is also enabled while a search runs, whether or not
        // a new one could start.
        if (m_model && m_model->canFindModels())
            m_model->findModels();
    });
    nameLayout->addWidget(m_find);
    layout->addWidget(nameRow);

    layout->addWidget(Blocks::text(u"Not listed? Type its name exactly as that computer gives it (the hostname command "
                                   u"prints it), or its IP address."_s,
                                   TextStyle::caption, Blocks::Tone::tertiary));

    auto* result = new QWidget;
    m_result = new QVBoxLayout(result);
    m_result->setContentsMargins(0, 0, 0, 0);
    m_result->setSpacing(6);
    layout->addWidget(result);

    // A change of the list goes to syncComputers alone, which calls syncDiscovery itself; the two
    // failure signals leave the rows as they are.
    connect(&network, &NetworkComputerBrowser::computersChanged, this, &OnboardingOtherComputerSection::syncComputers);
    for (auto signal : {&NetworkComputerBrowser::browseFailureChanged, &NetworkComputerBrowser::localNetworkDeniedChanged})
        connect(&network, signal, this, &OnboardingOtherComputerSection::syncDiscovery);
    ModelServerBrowser& browser = model.browser();
    for (auto signal : {&ModelServerBrowser::stateChanged, &ModelServerBrowser::needsNetworkAccessHelpChanged})
        connect(&browser, signal, this, &OnboardingOtherComputerSection::syncResult);
    connect(&browser, &ModelServerBrowser::stateChanged, this, &OnboardingOtherComputerSection::syncFindButton);
    for (auto signal : {&OnboardingViewModel::chosenRemoteModelChanged, &OnboardingViewModel::listedAddressChanged,
                        &OnboardingViewModel::otherComputerAppChanged, &OnboardingViewModel::otherComputerNameChanged})
        connect(&model, signal, this, &OnboardingOtherComputerSection::syncResult);
    // The model may go before this section: each use reads the handle once and checks it.
    connect(&model, &OnboardingViewModel::otherComputerNameChanged, this, [this] {
        const OnboardingViewModel* const current = m_model.data();
        // Typing comes back here through the model with the same text. Setting it again would move
        // the cursor to the end and drop the undo history, so the field is written only when the
        // name came from elsewhere, such as a click on a computer.
        if (current && m_name->text() != current->otherComputerName())
            m_name->setText(current->otherComputerName());
        syncComputers();
        syncFindButton();
    });
    connect(&model, &OnboardingViewModel::otherComputerAppChanged, this, [this] {
        // When the change began in the box, the index is already the current one, so nothing is
        // emitted and the round ends here.
        if (const OnboardingViewModel* const current = m_model.data())
            m_app->setCurrentIndex(int(ModelServerApps::all().indexOf(current->otherComputerApp())));
    });
    // The signals only tell of later changes, so the state the model already has is shown by hand,
    // including a result found before this section was opened.
    syncComputers();
    syncResult();
    syncFindButton();
}

void OnboardingOtherComputerSection::syncFindButton()
{
    // While a search runs the button stays enabled and keeps the keyboard: it is busy, and ignores
    // presses until the search ends.
    const OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    const ModelServerBrowser::State state = current->browser().state();
    m_find->setEnabled(current->canFindModels() || state.kind == ModelServerBrowser::State::Kind::searching);
    ModelSearchButton::follow(*m_find, state);
}

void OnboardingOtherComputerSection::syncComputers()
{
    OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    clear(*m_computers);
    NetworkComputerBrowser& network = current->networkBrowser();
    m_computerList->setVisible(!network.computers().isEmpty());
    // Must come before the return below: when the last computer goes, the search's status has to
    // appear again in place of the list.
    syncDiscovery();
    if (network.computers().isEmpty())
        return;
    QLabel* heading = Blocks::text(u"Computers on your network"_s, TextStyle::caption);
    QFont medium = heading->font();
    medium.setWeight(QFont::Medium);
    heading->setFont(medium);
    m_computers->addWidget(heading);
    for (const NetworkComputerBrowser::Computer& computer : network.computers()) {
        auto* row = new QPushButton;
        row->setObjectName(u"computer:"_s + computer.hostname);
        row->setFlat(true);
        row->setAutoDefault(false);
        row->setCursor(Qt::PointingHandCursor);
        const QString shown = NetworkComputerBrowser::shownName(computer, network.computers());
        // The typed name marks its computer however it is written ("BÜRÖ-PC", "bürö-pc",
        // "xn--br-pc-kua4b.local"); a screen reader hears the mark with the name.
        const bool chosen = current->isChosenComputer(computer.hostname);
        row->setAccessibleName(shown + (chosen ? u", chosen"_s : QString()));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 3, 4, 3);
        rowLayout->addWidget(Blocks::symbol(u"desktopcomputer"_s, 14, Blocks::Tone::primary));
        QLabel* name = Blocks::text(shown, TextStyle::body);
        name->setWordWrap(false);
        // The mouse goes through the name to the row behind it, so the whole row acts as one
        // button.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(name, 1);
        if (chosen) {
            QLabel* check = Blocks::symbol(u"checkmark.circle.fill"_s, 14, Blocks::Tone::success);
            rowLayout->addWidget(check);
        }
        // A push button takes its size from its own text, which is empty here, and not from a
        // layout inside it. Without this height the row could be too low for the symbol and the
        // name.
        row->setMinimumHeight(rowLayout->sizeHint().height());
        const QString hostname = computer.hostname;
        // The host name is captured as a copy, since the loop's computer is only a reference into
        // the browser's list. The name is stored before the search starts because findModels takes
        // no argument and works from what the model holds.
        connect(row, &QPushButton::clicked, this, [this, hostname] {
            if (!m_model)
                return;
            m_model->setOtherComputerName(hostname);
            m_model->findModels();
        });
        m_computers->addWidget(row);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    m_computers->addWidget(line);
}

void OnboardingOtherComputerSection::syncDiscovery()
{
    // While computers are listed, the search's progress has nothing to say; a search that can no
    // longer go on (every browser failed, whenever that happens, or the network is closed to it)
    // is said above them, with its Try Again.
    OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    const NetworkComputerBrowser& network = current->networkBrowser();
    // With three computers listed and no failure the status is hidden; with the same three and a
    // failed browse, or a denied network, it shows above them. With none listed it always shows.
    m_discovery->setVisible(network.computers().isEmpty() || network.browseFailure().has_value()
                            || network.localNetworkDenied());
}

void OnboardingOtherComputerSection::syncResult()
{
    OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    clear(*m_result);
    // The old picker has just been taken out and awaits deletion, and the ways out below build no
    // new one. Null tells the picker's handler that there is nothing to read.
    m_models = nullptr;
    const ModelServerBrowser& browser = current->browser();
    const ModelServerBrowser::State& state = browser.state();
    switch (state.kind) {
    case ModelServerBrowser::State::Kind::idle:
        return;
    case ModelServerBrowser::State::Kind::searching: {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(new ActivitySpinner(12));
        rowLayout->addWidget(Blocks::text(u"Looking…"_s, TextStyle::caption), 1);
        m_result->addWidget(row);
        return;
    }
    case ModelServerBrowser::State::Kind::failed: {
        QWidget* failure = Blocks::symbolLabel(u"exclamationmark.triangle.fill"_s, state.message, TextStyle::caption,
                                               Blocks::Tone::warning);
        failure->setObjectName(u"modelSearchFailure"_s);
        m_result->addWidget(failure);
        // The help goes under the failure message, and only when the browser asks for it; a change
        // of that answer alone also leads here through its own signal.
        if (browser.needsNetworkAccessHelp())
            m_result->addWidget(new NetworkAccessHelpView(current->otherComputerApp()));
        return;
    }
    case ModelServerBrowser::State::Kind::found:
        break;
    }
    // The list belongs to the address it came from; once another computer is typed it is not
    // offered for that one.
    if (!current->listMatchesTypedAddress())
        return;
    QLabel* found = Blocks::text(foundText(state.models.size()), TextStyle::caption);
    found->setObjectName(u"foundModels"_s);
    m_result->addWidget(found);
    m_models = new ElidedComboBox;
    m_models->setObjectName(u"remoteModelPicker"_s);
    m_models->setAccessibleName(u"Model"_s);
    for (const QString& name : state.models)
        m_models->addItem(name, name);
    // With nothing chosen yet the first model is preselected. findData gives -1 for a name that is
    // not in the list, which is raised to 0, so the first entry is shown then as well.
    const QString selected = current->chosenRemoteModel().value_or(state.models.value(0));
    m_models->setCurrentIndex(std::max(0, m_models->findData(selected)));
    // activated comes only from the user, so the preselection above chooses nothing. It also comes
    // when the current entry is picked again, which is how the preselected first model can be
    // chosen. The call may lead back to syncResult and replace this picker while its signal is
    // still running, which the delayed deletion in clear allows for.
    connect(m_models, &QComboBox::activated, this, [this](int index) {
        if (m_model && m_models && index >= 0)
            m_model->useChosenServer(m_models->itemData(index).toString());
    });
    m_result->addWidget(m_models, 0, Qt::AlignLeft);
    // Shown only for a model that was really chosen; a first entry that is merely preselected is
    // not said to be in use.
    if (const std::optional<QString>& chosen = current->chosenRemoteModel()) {
        QWidget* using_ = Blocks::symbolLabel(u"checkmark.circle.fill"_s, u"Using "_s + *chosen, TextStyle::caption,
                                              Blocks::Tone::success);
        using_->setObjectName(u"usingModel"_s);
        m_result->addWidget(using_);
    }
}
