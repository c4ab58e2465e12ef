#include "ui/onboarding/OnboardingModelPage.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "providers/NetworkComputerBrowser.h"
#include "ui/onboarding/OnboardingOtherComputerSection.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/ProminentButton.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;
using Phase = LocalModelService::Phase;

OnboardingModelPage::OnboardingModelPage(OnboardingViewModel& model, bool expanded,
                                         std::function<void(bool)> setExpanded, QWidget* parent)
    : QWidget(parent), m_model(&model), m_setExpanded(std::move(setExpanded))
{
    setObjectName(u"modelPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(Blocks::pageHeader(u"Give it a brain"_s, u"Lumaret needs an AI model to think with."_s));

    auto* card = new QWidget;
    card->setObjectName(u"localAICard"_s);
    m_card = new QHBoxLayout(card);
    m_card->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Blocks::groupBox(card));

    const QPointer<OnboardingViewModel> weak = &model;
    m_row = new ExpandableRow(u"Use a model on another computer"_s, u"Ollama or LM Studio on a spare computer, still free"_s,
                              u"desktopcomputer"_s, [weak]() -> QWidget* {
                                  return weak ? new OnboardingOtherComputerSection(*weak) : new QWidget;
                              });
    m_row->setObjectName(u"otherComputerRow"_s);
    m_row->setExpanded(expanded);
    connect(m_row, &ExpandableRow::expandedChanged, this, [this](bool open) {
        if (m_setExpanded)
            m_setExpanded(open);
        if (!m_model)
            return;
        if (open)
            m_model->networkBrowser().start();
        else
            m_model->networkBrowser().stop();
    });
    layout->addWidget(m_row);
    layout->addWidget(
        Blocks::text(u"You can change any of this later in Settings."_s, TextStyle::caption, Blocks::Tone::secondary));
    layout->addStretch(1);

    // The page appears with the row already open: the search runs again while it is shown.
    if (expanded)
        model.networkBrowser().start();
    connect(&model.appState().localModel(), &LocalModelService::phaseChanged, this, &OnboardingModelPage::syncCard);
    // Choosing a model elsewhere changes whether the local one will answer.
    SettingsStore& settings = model.appState().settings();
    connect(&settings, &SettingsStore::modelChanged, this, &OnboardingModelPage::syncCard);
    connect(&settings, &SettingsStore::baseURLStringChanged, this, &OnboardingModelPage::syncCard);
    connect(&settings, &SettingsStore::hostedChatEnabledChanged, this, &OnboardingModelPage::syncCard);
    syncCard();
}

OnboardingModelPage::~OnboardingModelPage()
{
    // Leaving the page or closing the window ends the computer search, whatever the row shows.
    if (m_model)
        m_model->networkBrowser().stop();
}

void OnboardingModelPage::syncCard()
{
    OnboardingViewModel* const model = m_model.data();
    if (!model)
        return;
    while (QLayoutItem* item = m_card->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    LocalModelService& local = model->appState().localModel();
    const Phase phase = local.phase();
    const QPointer<LocalModelService> service = &local;
    const auto setUpButton = [service](const QString& title, bool prominent) -> QPushButton* {
        QPushButton* button = prominent ? new ProminentButton(title) : new QPushButton(title);
        button->setObjectName(u"localSetUp"_s);
        button->setAutoDefault(false);
        button->setDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [service] {
            if (service)
                service->startSetup();
        });
        return button;
    };
    const auto progress = [&](const QString& text) {
        m_card->addWidget(new ActivitySpinner(12), 0, Qt::AlignVCenter);
        QLabel* label = Blocks::text(text, TextStyle::callout);
        label->setObjectName(u"localProgress"_s);
        // The text takes the card's width, so it wraps only when the card is too narrow for it: a
        // wrapping label is otherwise given a width of its own choosing, often a fraction of its line.
        m_card->addWidget(label, 1, Qt::AlignVCenter);
    };

    switch (phase.kind) {
    case Phase::Kind::notSetUp:
    case Phase::Kind::unknown: {
        auto* column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(6);
        columnLayout->addWidget(setUpButton(u"Set Up Free Local AI"_s, true), 0, Qt::AlignLeft);
        QLabel* description = Blocks::text(
            OnboardingViewModel::localSetupDescription(OnboardingViewModel::physicalMemory(), false,
                                                       local.runtimeOffer()),
            TextStyle::caption, Blocks::Tone::secondary);
        description->setObjectName(u"localSetUpDescription"_s);
        columnLayout->addWidget(description);
        m_card->addWidget(column, 1);
        return;
    }
    case Phase::Kind::downloadingRuntime:
    case Phase::Kind::downloadingModel:
        progress(OnboardingViewModel::downloadText(phase));
        return;
    case Phase::Kind::startingRuntime:
        progress(u"Starting local AI…"_s);
        return;
    case Phase::Kind::ready: {
        // "Ready" only when finishing the welcome leaves the chats going to this model.
        const bool answers = model->localModelAnswersAfterFinish();
        const QString text = OnboardingViewModel::localReadyText(
            phase.model, answers, model->appState().router().chatSourceStatusLine());
        QWidget* ready = answers ? Blocks::symbolLabel(u"checkmark.circle.fill"_s, text, TextStyle::body,
                                                       Blocks::Tone::success)
                                 : Blocks::symbolLabel(u"info.circle"_s, text, TextStyle::caption,
                                                       Blocks::Tone::secondary);
        ready->setObjectName(u"localReady"_s);
        m_card->addWidget(ready, 1, Qt::AlignVCenter);
        return;
    }
    case Phase::Kind::failed: {
        QWidget* failure = Blocks::symbolLabel(u"xmark.circle.fill"_s, phase.message, TextStyle::caption,
                                               Blocks::Tone::warning);
        failure->setObjectName(u"localFailure"_s);
        m_card->addWidget(failure, 1, Qt::AlignVCenter);
        m_card->addWidget(setUpButton(u"Retry"_s, false), 0, Qt::AlignVCenter);
        return;
    }
    }
}
