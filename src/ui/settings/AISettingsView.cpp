/*
 * Builds the AI pane as a column of titled boxes and keeps its texts in step with the view model,
 * the router and the settings store. A change of source runs syncSource, which redraws the header
 * and the private cloud footer and ends in syncHeadings, where the shown texts are gathered into
 * descriptions for a screen reader. Creativity and reply length form a separate loop: a control
 * writes to the store, and the store's change signal sets the controls again. Showing the pane
 * starts the network browser and hiding it stops it, with m_onScreen keeping the two paired.
 */
#include "ui/settings/AISettingsView.h"

#include "app/SettingsStore.h"
#include "localai/LocalModelService.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIRequestRouter.h"
#include "providers/NetworkComputerBrowser.h"
#include "providers/PrivacyNotice.h"
#include "support/Constants.h"
#include "ui/settings/AIInstructionsSection.h"
#include "ui/settings/AIOtherComputerGroup.h"
#include "ui/settings/AIOwnServiceGroup.h"
#include "ui/settings/AIPrivateCloudSection.h"
#include "ui/settings/AIThisMacSection.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/AccessibleGroups.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ShownValueSlider.h"
#include "ui/style/ElidedLabel.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/PrivacyNoticeBadge.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QShowEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }
QString productWord() { return QString::fromUtf16(Constants::productWord); }

// For sections whose controls already say their state: a plain label that is no stop of Tab,
// unlike the one from stateHeading. It has no parent until formSection adds it to a layout.
QLabel* headerText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(u"sectionHeader"_s);
    label->setFont(DesignTokens::font(DesignTokens::TextStyle::headline));
    label->setContentsMargins(4, 0, 0, 0);
    return label;
}

// The heading of a group whose state no control says (where replies come from, the model on this
// computer, the private cloud): a stop of Tab, read as the heading and then, as its description,
// what the group shows. (A screen reader on this desktop reads no description of a label; it reads
// a heading's.)
SymbolLabel* stateHeading(const QString& symbol, const QString& text, const QString& objectName)
{
    auto* label = new SymbolLabel(symbol, text, SymbolLabel::Tone::primary, DesignTokens::TextStyle::headline,
                                  nullptr, QAccessible::Heading);
    label->setObjectName(objectName);
    label->setContentsMargins(4, 0, 0, 0);
    // Tab reaches the heading but a click does not focus it. The focus-in event is also what makes
    // eventFilter refresh the description, so the policy and the filter belong together.
    label->setFocusPolicy(Qt::TabFocus);
    return label;
}

// A section of the form, heard by `name` as the keyboard enters it: its header, the rounded box with
// `content`, and a footer when given.
QWidget* formSection(const QString& name, QWidget* header, QWidget* content, QLabel* footer = nullptr)
{
    // The section has no owner until the caller adds it to a layout; the header, box and footer
    // become its children as its own layout takes them.
    auto* section = new QWidget;
    AccessibleGroups::nameGroup(*section, name);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(header);
    auto* box = new SettingsSection;
    box->addRow(content);
    layout->addWidget(box);
    // Response style passes no footer, because its captions sit inside the box, each under its own
    // control.
    if (footer) {
        footer->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(footer);
    }
    return section;
}

}  // namespace

const QString& AISettingsView::unencryptedNetworkWarning()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const QString text = PrivacyNoticeBadge::privacyNoticeExplanation(PrivacyNotice::unencryptedOnNetwork({}));
    return text;
}

const QString& AISettingsView::ownServiceWarning()
{
    static const QString text = PrivacyNoticeBadge::privacyNoticeExplanation(PrivacyNotice::notPrivate({}));
    return text;
}

// Chooses among three texts. `configured` is tested first, so when it is false the value of
// `sealed` makes no difference; the other two texts share an opening and differ in whether chat is
// sent to the private cloud at all.
QString AISettingsView::privateCloudFooter(bool sealed, bool configured)
{
    // A build without a private cloud has no relay that could ever report: the card above says
    // so, once, and the footer says only where chat goes.
    if (!configured) {
        return u"Chat runs on the model on this computer or your network, or on a service you added. Memory notes, "
               u"screen text and images you attach go only to a model on this computer or your network."_s;
    }
    // Ends in the bare product word because both continuations begin with "'s server"; a new
    // continuation has to start the same way or the sentence breaks.
    const QString opening = u"Private cloud runs on a sealed server. Before sending, this computer checks that the server is "
                            u"genuine sealed hardware and encrypts your message to it. It does not check every program "
                            u"the server's operator runs. "_s
        + productWord();
    if (sealed) {
        return opening
            + u"'s server carries the encrypted message, which it cannot read. A request carries your message, recent "
              u"messages from the chat and any document you attached, as text. It does not include your memory notes, "
              u"your screen text or an image you attached: "_s
            + displayName() + u" sends those only to a model on this computer or your network."_s;
    }
    return opening + u"'s server carries the encrypted message, which it cannot read. Until our relay reports that it "
                     u"carries encrypted conversations, "_s
        + displayName()
        + u" sends it no chat at all: chat runs on the model on this computer or your network, or on a service you added. "
          u"Memory notes, screen text and images you attach go only to a model on this computer or your network."_s;
}

// The flag changes two places at once. With a private cloud the text opens with "Use our inference
// or yours." and goes on "Neither is sealed"; without one that opening is dropped and it reads
// "Neither of these is sealed".
QString AISettingsView::advancedFooter(bool privateCloud)
{
    return (privateCloud ? u"Use our inference or yours. "_s : QString()) + displayName()
        + u" is the client and the vault. Neither "_s + (privateCloud ? u"is"_s : u"of these is"_s)
        + u" sealed: the badge beside the model at the top of the sidebar says so while chat goes there."_s;
}

// The view model is held and captured by reference, so it must outlive the pane. The widgets are
// made first because the connections, the event filters and the closing sync all use them.
AISettingsView::AISettingsView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"aiSettingsView"_s);
    setMinimumHeight(480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);

    m_usingHeading = stateHeading({}, u"Currently using"_s, u"currentlyUsingHeading"_s);
    m_sourceBox = buildHeader();
    // The heading's own text doubles as the group's name, so what is seen and what is heard on
    // entering the group cannot drift apart.
    layout->addWidget(formSection(m_usingHeading->text(), m_usingHeading, m_sourceBox));

    m_thisComputerHeading = stateHeading(u"laptopcomputer"_s, u"On This Computer"_s, u"thisComputerHeading"_s);
    m_thisComputer = new AIThisMacSection(viewModel);
    m_thisComputerFooter = SettingsSection::caption(
        u"Free, unlimited, and your conversations stay on this computer. Limited by this computer's memory. Model "
        u"downloads come from Ollama's library, and web searches you approve still go online."_s);
    layout->addWidget(formSection(m_thisComputerHeading->text(), m_thisComputerHeading, m_thisComputer, m_thisComputerFooter));

    m_privateCloudHeading = stateHeading(u"lock.fill"_s, u"Private cloud"_s, u"privateCloudHeading"_s);
    m_privateCloud = new AIPrivateCloudSection(viewModel);
    // Left empty here because the text depends on what the settings say of the relay, which
    // syncSource reads on each run. The advanced footer depends only on whether a private cloud is
    // configured, and is set once.
    m_privateCloudFooter = SettingsSection::caption({});
    m_privateCloudFooter->setObjectName(u"privateCloudFooter"_s);
    layout->addWidget(formSection(m_privateCloudHeading->text(), m_privateCloudHeading, m_privateCloud, m_privateCloudFooter));

    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(0, 0, 0, 0);
    advancedLayout->setSpacing(6);
    // The group's header says what the group shows, in every state of its search, as it changes.
    m_otherComputer = new ExpandableRow(u"A model on another computer you own"_s, std::nullopt, std::nullopt,
                                        [this, &viewModel] {
                                            // The group does not exist until the row calls this
                                            // function, so its signal is connected here and not
                                            // with the others at the end of the constructor.
                                            auto* group = new AIOtherComputerGroup(viewModel);
                                            connect(group, &AIOtherComputerGroup::shownChanged, this,
                                                    &AISettingsView::syncHeadings);
                                            return group;
                                        });
    m_otherComputer->setObjectName(u"otherComputerGroup"_s);
    m_ownService = new ExpandableRow(u"Your own AI service"_s, std::nullopt, std::nullopt,
                                     [&viewModel] { return new AIOwnServiceGroup(viewModel); });
    m_ownService->setObjectName(u"ownServiceGroup"_s);
    // Opening or closing the row changes what its header should say: groupTexts gives the group's
    // texts while it is open and nothing while it is closed.
    connect(m_otherComputer, &ExpandableRow::expandedChanged, this, &AISettingsView::syncHeadings);
    advancedLayout->addWidget(m_otherComputer);
    advancedLayout->addWidget(m_ownService);
    m_advancedFooter = SettingsSection::caption(advancedFooter(viewModel.appState().router().privateCloudPinsConfigured()));
    layout->addWidget(formSection(u"Advanced"_s, headerText(u"Advanced"_s), advanced, m_advancedFooter));

    layout->addWidget(formSection(u"Response style"_s, headerText(u"Response style"_s), buildResponseStyle()));

    auto* instructions = new AIInstructionsSection(viewModel.appState().systemPrompts(), viewModel.appState().appLock());
    // The caption is handed the editor, found by object name. findChild gives null when no child
    // has that name, so the name here and the one set in the section must change together.
    layout->addWidget(formSection(
        u"Instructions"_s, headerText(u"Instructions"_s), instructions,
        SettingsSection::caption(u"Standing instructions "_s + displayName()
                                 + u" follows in every chat, sent to whichever model answers. Kept encrypted on this "
                                   u"computer, like your notes. Leave it empty for the built-in ones."_s,
                                 false, instructions->findChild<QWidget*>(u"instructionsEditor"_s))));
    // Takes up the spare height, so the sections stay together at the top when the pane is taller
    // than they are.
    layout->addStretch(1);

    // Qt calls slots in the order they were connected. AIThisMacSection connected its sync to the
    // same signal while it was being built, so its row is already shown or hidden when
    // syncHeadings collects the texts.
    connect(&m_viewModel, &SettingsViewModel::sourceChanged, this, &AISettingsView::syncSource);
    // What the groups show follows the source, the runtime and the image model; the headings say it.
    // (Connected after the groups, which redraw first.)
    LocalModelService& localModel = m_viewModel.appState().localModel();
    connect(&localModel, &LocalModelService::phaseChanged, this, &AISettingsView::syncHeadings);
    connect(&localModel, &LocalModelService::setupFinished, this, &AISettingsView::syncHeadings);
    connect(&localModel, &LocalModelService::integrityWarningChanged, this, &AISettingsView::syncHeadings);
    connect(&localModel, &LocalModelService::visionSidecarChanged, this, &AISettingsView::syncHeadings);
    // A heading that takes the keyboard reads what its group shows at that moment.
    // So does the header of an advanced group, for what the opened group shows that no control of it
    // says (a warning, a connection's result).
    for (QWidget* heading : {static_cast<QWidget*>(m_usingHeading), static_cast<QWidget*>(m_thisComputerHeading),
                             static_cast<QWidget*>(m_privateCloudHeading), m_otherComputer->header(),
                             m_ownService->header()})
        heading->installEventFilter(this);
    // These signals also finish the pane's own writes: the slider's handler only stores the
    // temperature, and the number beside the slider changes when the store reports it.
    SettingsStore& settings = m_viewModel.appState().settings();
    connect(&settings, &SettingsStore::temperatureChanged, this, &AISettingsView::syncResponseStyle);
    connect(&settings, &SettingsStore::maxOutputTokensChanged, this, &AISettingsView::syncResponseStyle);
    // The source's symbol is drawn in the accent of the appearance shown.
    PaletteFollow::onChange(*this, [this] { syncSource(); });
    // The controls still hold their initial values here, so they are filled from the store once
    // without waiting for a signal.
    syncResponseStyle();
}

// Makes the labels without content. syncSource fills them and dereferences all three, so it may
// run only after this.
QWidget* AISettingsView::buildHeader()
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    m_sourceSymbol = new QLabel;
    m_sourceSymbol->setObjectName(u"sourceSymbol"_s);
    // A fixed width keeps the text lines at the same left edge whichever symbol is drawn.
    m_sourceSymbol->setFixedWidth(28);
    m_sourceSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_sourceModel = new ElidedLabel;
    m_sourceModel->setObjectName(u"sourceModel"_s);
    m_sourceModel->setTextFormat(Qt::PlainText);
    m_sourceModel->setFont(DesignTokens::font(DesignTokens::TextStyle::headline));
    m_sourcePrivacy = SettingsSection::caption({});
    m_sourcePrivacy->setObjectName(u"sourcePrivacy"_s);
    // A QLabel left at its default format renders text that looks like markup; plain text shows
    // such characters as they are.
    m_sourcePrivacy->setTextFormat(Qt::PlainText);
    lines->addWidget(m_sourceModel);
    lines->addWidget(m_sourcePrivacy);
    layout->addWidget(m_sourceSymbol, 0, Qt::AlignTop);
    layout->addLayout(lines, 1);
    return header;
}

// Builds both controls without their stored values, which syncResponseStyle puts in. The handlers
// are connected last, after the ranges are set.
QWidget* AISettingsView::buildResponseStyle()
{
    auto* style = new QWidget;
    auto* layout = new QVBoxLayout(style);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    SettingsStore& settings = m_viewModel.appState().settings();

    auto* creativity = new QVBoxLayout;
    creativity->setSpacing(4);
    auto* creativityRow = new QHBoxLayout;
    creativityRow->setSpacing(6);
    auto* creativityLabel = new QLabel(u"Creativity"_s);
    // Tenths: 0 to 2 in steps of 0.1; a screen reader reads the temperature, not the tenths.
    m_creativity = new ShownValueSlider(0.1);
    m_creativity->setObjectName(u"creativity"_s);
    // The handler divides by 10 and syncResponseStyle multiplies by 10, so position 7 is 0.7 and
    // 20 is 2.0. A finer step means changing the range, both conversions and the 0.1 given to the
    // slider.
    m_creativity->setRange(0, 20);
    m_creativity->setSingleStep(1);
    m_creativity->setPageStep(1);
    m_creativity->setFixedWidth(200);
    m_creativity->setAccessibleName(u"Creativity (temperature)"_s);
    creativityLabel->setBuddy(m_creativity);
    m_creativityValue = new QLabel;
    m_creativityValue->setObjectName(u"creativityValue"_s);
    // Keeps the slider from shifting sideways as the number beside it changes.
    m_creativityValue->setFixedWidth(30);
    m_creativityValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    creativityRow->addWidget(creativityLabel);
    creativityRow->addStretch(1);
    creativityRow->addWidget(new QLabel(u"0"_s));
    creativityRow->addWidget(m_creativity);
    creativityRow->addWidget(new QLabel(u"2"_s));
    creativityRow->addWidget(m_creativityValue);
    creativity->addLayout(creativityRow);
    // The default is written as the value beside the slider is, in the locale's own numbers.
    QLabel* creativityHelp = SettingsSection::caption(
        u"How adventurous replies are. Low = focused and predictable; high = more creative but more likely to ramble. "_s
        + QLocale().toString(0.7, 'f', 1) + u" is a good default."_s, false, m_creativity);
    creativityHelp->setObjectName(u"creativityHelp"_s);
    creativity->addWidget(creativityHelp);
    layout->addLayout(creativity);

    auto* length = new QVBoxLayout;
    length->setSpacing(4);
    auto* lengthRow = new QHBoxLayout;
    auto* lengthLabel = new QLabel(u"Reply length limit"_s);
    m_replyLength = new QSpinBox;
    m_replyLength->setObjectName(u"replyLength"_s);
    // Must come before valueChanged is connected: a new spin box holds 0, so the minimum of 64
    // moves its value, and the handler would store that 64 as if the user had chosen it.
    // syncResponseStyle clamps to the same two limits.
    m_replyLength->setRange(64, 8192);
    m_replyLength->setSingleStep(64);
    m_replyLength->setSuffix(u" tokens"_s);
    m_replyLength->setGroupSeparatorShown(false);
    // With tracking on, typing 1024 would report 102 on the way, which is within the range and
    // would be stored. Now the value is reported when Enter is pressed, the focus leaves or a step
    // is taken.
    m_replyLength->setKeyboardTracking(false);
    // Plain digits whatever the system's language, unlike the creativity value, which follows the
    // user's locale.
    m_replyLength->setLocale(QLocale::c());
    lengthLabel->setBuddy(m_replyLength);
    lengthRow->addWidget(lengthLabel);
    lengthRow->addStretch(1);
    lengthRow->addWidget(m_replyLength);
    length->addLayout(lengthRow);
    // Asked once while building; this caption is not rewritten later.
    const bool privateCloud = m_viewModel.appState().router().privateCloudPinsConfigured();
    length->addWidget(SettingsSection::caption(
        u"The longest a single reply can be. A token is about three-quarters of a word, so 1024 is a few paragraphs. "
        u"It is sent with every reply"_s
        + (privateCloud ? u", Private cloud included"_s : QString())
        + u". A model on this computer or on your network is always given at least 4096 tokens, whatever this is set to, "
          u"because those replies cost nothing."_s, false, m_replyLength));
    layout->addLayout(length);

    // Only a move of the user's writes: showing a stored value leaves it as stored.
    connect(m_creativity, &QSlider::valueChanged, this, [&settings](int tenths) {
        // Compares in tenths, the slider's own precision. A stored 0.72 sits at position 7, so a
        // report of 7 leaves 0.72 alone, while a move to 8 stores 0.8.
        if (tenths != int(std::lround(settings.temperature() * 10)))
            settings.setTemperature(tenths / 10.0);
    });
    connect(m_replyLength, &QSpinBox::valueChanged, this, [&settings](int tokens) {
        // The lambda holds the store by reference, so the store must outlive the pane; the
        // connection itself ends with the pane, its context object.
        if (tokens != settings.maxOutputTokens())
            settings.setMaxOutputTokens(tokens);
    });
    return style;
}

// Runs on a change of source and on a change of palette. It takes no arguments and reads
// everything again, so an extra call does no more than redraw.
void AISettingsView::syncSource()
{
    // The pixmap is fixed to one accent colour and one pixel ratio, so it is made anew on each
    // run.
    m_sourceSymbol->setPixmap(SymbolImages::pixmap(m_viewModel.sourceSymbolName(), 22, DesignTokens::accent(palette()),
                                                   devicePixelRatioF()));
    m_sourceModel->setText(m_viewModel.currentModelLine());
    m_sourcePrivacy->setText(m_viewModel.privacyDescription());
    // Outside the test host the router counts the private cloud as configured only when the build
    // has its address and pins.
    const AppState& state = m_viewModel.appState();
    m_privateCloudFooter->setText(
        privateCloudFooter(state.settings().hostedRelayEncrypted(), state.router().privateCloudPinsConfigured()));
    // Has to come last: it copies the texts of the labels set above, and run earlier it would
    // describe the previous source.
    syncHeadings();
}

// Rebuilds every description from the texts the widgets show at this moment. The descriptions are
// copies, so a change in a group that leads to no call here stays unheard until a heading next
// takes the focus.
void AISettingsView::syncHeadings()
{
    SettingsSection::describe(*m_usingHeading, SettingsSection::shownTexts(*m_sourceBox));
    SettingsSection::describe(*m_thisComputerHeading,
                              SettingsSection::sentences({SettingsSection::shownTexts(*m_thisComputer),
                                                          m_thisComputerFooter->text()}));
    SettingsSection::describe(*m_privateCloudHeading,
                              SettingsSection::sentences({SettingsSection::shownTexts(*m_privateCloud),
                                                          m_privateCloudFooter->text()}));
    // The paragraph under the advanced groups goes with the first of them.
    const auto groupTexts = [](const ExpandableRow& row) {
        // The content may be null, since the row makes it through the function it was given; a
        // closed row adds nothing, as its texts are not on screen.
        return row.isExpanded() && row.content() ? SettingsSection::shownTexts(*row.content()) : QString();
    };
    // The footer is included even while the row is closed, so its paragraph can be heard without
    // opening anything. The second row leaves it out, which avoids hearing it twice.
    SettingsSection::describe(*m_otherComputer->header(),
                              SettingsSection::sentences({groupTexts(*m_otherComputer), m_advancedFooter->text()}));
    SettingsSection::describe(*m_ownService->header(), groupTexts(*m_ownService));
}

bool AISettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the watched heading does, so the description is already fresh
    // when the heading handles its focus. The event is not consumed, or the heading would miss it.
    if (event->type() == QEvent::FocusIn)
        syncHeadings();
    return QWidget::eventFilter(watched, event);
}

// Shows the stored values without writing them back. Both signal blockers are needed for values
// outside a control's range, which the comparisons in the handlers do not catch.
void AISettingsView::syncResponseStyle()
{
    const SettingsStore& settings = m_viewModel.appState().settings();
    const double temperature = settings.temperature();
    {
        // A stored 2.5 asks for position 25 and the slider stops at 20; unblocked, the handler
        // would see 20 against 25 and overwrite the setting with 2.0.
        const QSignalBlocker quiet(m_creativity);
        m_creativity->setValue(int(std::lround(temperature * 10)));
    }
    // Prints the stored temperature and not the slider's position, so the two can differ for a
    // value outside the slider's range.
    m_creativityValue->setText(QLocale().toString(temperature, 'f', 1));
    const QSignalBlocker quiet(m_replyLength);
    // Clamped as a 64-bit number before the cast, so a stored value too large for an int becomes
    // 8192 and does not wrap.
    m_replyLength->setValue(int(std::clamp<qint64>(settings.maxOutputTokens(), 64, 8192)));
}

// The rows hold the only copy of these two states, so there is no separate flag to keep in step.
bool AISettingsView::showOtherComputer() const { return m_otherComputer->isExpanded(); }
bool AISettingsView::showOwnKey() const { return m_ownService->isExpanded(); }

void AISettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored. They
    // are skipped here and in hideEvent, so minimising neither stops the browser nor asks for the
    // models again.
    if (event->spontaneous() || m_onScreen)
        return;
    m_onScreen = true;
    appear();
}

void AISettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops the browser only if showEvent started it, so each stop answers one start.
    if (event->spontaneous() || !m_onScreen)
        return;
    m_onScreen = false;
    m_viewModel.networkBrowser().stop();
}

// Runs once each time the pane comes on screen, not on each show event; showEvent sees to that.
void AISettingsView::appear()
{
    m_viewModel.networkBrowser().start();
    const QString address = m_viewModel.appState().settings().baseURLString();
    // Blank means only spaces and tabs; the probe holds the view model weakly.
    const bool blank = std::all_of(address.begin(), address.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    // An empty address counts as blank too, since all_of is true for no characters, and then no
    // model choices are asked for.
    if (!blank) {
        QPointer<SettingsViewModel> viewModel(&m_viewModel);
        // Queued, so the refresh runs from the event loop once this show event has returned, not
        // in the middle of it.
        QMetaObject::invokeMethod(
            &m_viewModel,
            [viewModel] {
                if (viewModel)
                    viewModel->refreshModelChoices();
            },
            Qt::QueuedConnection);
    }
    m_viewModel.refreshCapabilitySummary();
    // Only opens a group and never closes one, so a group the user opened stays open when the pane
    // is shown again. With any other source both rows stay as they are.
    switch (m_viewModel.appState().router().chatSource().kind) {
    case ChatSource::Kind::customCloud:
        m_ownService->setExpanded(true);
        break;
    case ChatSource::Kind::network:
        m_otherComputer->setExpanded(true);
        break;
    default:
        break;
    }
}
