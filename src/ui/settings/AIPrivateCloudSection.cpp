/*
 * Draws the card for the private cloud: its title, a subtitle or a notice, an "In use" mark or a
 * button to use it, the switch for longer thinking and a line about precedence. One method,
 * sync(), sets everything but the switch from the router and the view model, and it runs at
 * construction, when the source changes and after the button is pressed. The switch stands apart
 * and is tied directly to the settings store in both directions.
 */
#include "ui/settings/AIPrivateCloudSection.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/DesignTokens.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

AIPrivateCloudSection::AIPrivateCloudSection(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"aiPrivateCloudSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* card = new QWidget;
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_title = new QLabel;
    m_title->setObjectName(u"privateCloudTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_subtitle = SettingsSection::caption({});
    m_subtitle->setObjectName(u"privateCloudSubtitle"_s);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_notice = SettingsSection::caption({}, true);
    m_notice->setObjectName(u"privateCloudNotice"_s);
    m_notice->setTextFormat(Qt::PlainText);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    text->addWidget(m_notice);
    cardLayout->addLayout(text, 1);
    m_inUse = new SymbolLabel(u"checkmark.circle.fill"_s, u"In use"_s, SymbolLabel::Tone::success,
                              DesignTokens::TextStyle::callout);
    m_inUse->setObjectName(u"privateCloudInUse"_s);
    // The button shares its place with the "In use" mark; sync() never shows both.
    m_use = new QPushButton(u"Use Private cloud"_s);
    m_use->setObjectName(u"usePrivateCloud"_s);
    cardLayout->addWidget(m_inUse, 0, Qt::AlignTop);
    cardLayout->addWidget(m_use, 0, Qt::AlignTop);
    layout->addWidget(card);

    // Wraps the switch and its explanation, so that they are hidden and shown together.
    m_thinkLonger = new QWidget;
    auto* thinkLayout = new QVBoxLayout(m_thinkLonger);
    thinkLayout->setContentsMargins(0, 0, 0, 0);
    thinkLayout->setSpacing(4);
    m_thinkLongerSwitch = new QCheckBox(u"Think longer on hard questions"_s);
    m_thinkLongerSwitch->setObjectName(u"thinkLonger"_s);
    thinkLayout->addWidget(m_thinkLongerSwitch);
    thinkLayout->addWidget(SettingsSection::caption(
        u"Off, a reply starts in a few seconds. On, Private cloud works through a question before it answers, which "
        u"can take a minute or more. Its thinking is never shown or saved."_s, false, m_thinkLongerSwitch));
    layout->addWidget(m_thinkLonger);

    m_precedence = new SymbolLabel(
        u"info.circle"_s, u"Your own service address or key (under Advanced) takes precedence. Clear it to use this."_s,
        SymbolLabel::Tone::secondary);
    m_precedence->setObjectName(u"privateCloudPrecedence"_s);
    layout->addWidget(m_precedence);

    SettingsStore& settings = m_viewModel.appState().settings();
    // Set before the connections are made, so the stored value is not written back to the store on
    // opening.
    m_thinkLongerSwitch->setChecked(settings.privateCloudThinksLonger());
    // The two connections do not chase each other: a tick goes to the store, the store's signal
    // sets the box to the value it already has, and a check box emits toggled only on a real
    // change.
    connect(m_thinkLongerSwitch, &QCheckBox::toggled, &settings, &SettingsStore::setPrivateCloudThinksLonger);
    connect(&settings, &SettingsStore::privateCloudThinksLongerChanged, m_thinkLongerSwitch, &QCheckBox::setChecked);
    connect(m_use, &QPushButton::clicked, this, [this] {
        m_viewModel.retryPrivateCloud();
        // The refused proof the button may drop is not observed; read everything again.
        sync();
    });
    connect(&m_viewModel, &SettingsViewModel::sourceChanged, this, &AIPrivateCloudSection::sync);
    sync();
}

// Splits on one question first, whether the cloud is sealed; every state other than notSealedYet
// counts as sealed. Text for the hidden half is left as it was, since the visibility set further
// down decides what is seen.
void AIPrivateCloudSection::sync()
{
    using State = SettingsViewModel::PrivateCloudState;
    const AIRequestRouter& router = m_viewModel.appState().router();
    const State state = m_viewModel.privateCloudState();
    const bool sealed = state != State::notSealedYet;
    if (sealed) {
        m_title->setText(u"Private cloud \u00B7 "_s + AIRequestRouter::modelDisplayName(router.privateCloudModel()));
        m_subtitle->setText(u"Encrypted on this computer to a sealed server whose hardware this computer checks first."_s);
    } else {
        QString notice;
        // The router counts the private cloud as configured only when the build has its address and
        // its pins, so the card follows the same word as every other text.
        if (!router.privateCloudPinsConfigured()) {
            // Nothing will ever be sealed in a build without a private cloud, so the title claims no
            // "yet"; the sentence the mode menu shows says, once, that the build has none.
            m_title->setText(u"Not available"_s);
            notice = router.privateCloudNotice(PrivateCloudStatus::pinsNotConfigured()).value_or(QString());
        } else {
            m_title->setText(u"Not sealed yet"_s);
            // A notice about a relay move comes first if there is one, then the general notice for
            // an unsealed relay. If neither exists the text is empty.
            notice = router.relayMoveNotice().value_or(
                router.privateCloudNotice(PrivateCloudStatus::relayNotSealed()).value_or(QString()));
        }
        m_notice->setText(notice);
    }
    // Subtitle and notice exclude each other: one describes a sealed cloud, the other says why
    // there is none to use.
    m_subtitle->setVisible(sealed);
    m_notice->setVisible(!sealed);

    // Read from the source chat uses now, not from the cloud's own state, which says only whether
    // it could be used.
    const bool inUse = router.chatSource().kind == ChatSource::Kind::zaravelCloud;
    m_inUse->setVisible(inUse);
    // Leaves three outcomes: the mark when in use, the button when not in use but available, and
    // neither when it is not in use and not available.
    m_use->setVisible(!inUse && state == State::available);
    m_thinkLonger->setVisible(sealed);
    // An override by the user's own service shows this line whether the cloud is sealed or not.
    // The router's ownServiceAdded status counts only when sealed, so by itself it adds nothing
    // beside the notice of an unsealed cloud.
    m_precedence->setVisible(m_viewModel.privateCloudOverridden()
                             || (sealed && router.privateCloudStatus().kind == PrivateCloudStatus::Kind::ownServiceAdded));
}
