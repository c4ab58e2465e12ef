#include "ui/onboarding/OnboardingModelPage.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "providers/NetworkComputerBrowser.h"
#include "ui/onboarding/OnboardingOtherComputerSection.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/setup/SetupProgressLine.h"
#include "ui/style/ProminentButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtWidgets/QApplication>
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
    // A retry that failed as before changes no phase: it is still said.
    connect(&model.appState().localModel(), &LocalModelService::setupFinished, this, [this] {
        if (m_speech.attemptUnanswered())
            syncCard();
    });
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

namespace {

SetupProgressSpeech::Step stepOf(Phase::Kind kind)
{
    using Step = SetupProgressSpeech::Step;
    switch (kind) {
    case Phase::Kind::downloadingRuntime:
        return Step::downloadingRuntime;
    case Phase::Kind::downloadingModel:
        return Step::downloadingModel;
    case Phase::Kind::startingRuntime:
        return Step::starting;
    case Phase::Kind::ready:
        return Step::ready;
    case Phase::Kind::failed:
        return Step::failed;
    case Phase::Kind::notSetUp:
    case Phase::Kind::unknown:
        break;
    }
    return Step::offer;
}

}  // namespace

void OnboardingModelPage::syncCard()
{
    using Step = SetupProgressSpeech::Step;
    OnboardingViewModel* const model = m_model.data();
    AppState* const state = model ? model->liveAppState() : nullptr;
    if (!state)
        return;
    LocalModelService& local = state->localModel();
    const Phase phase = local.phase();
    const Step step = stepOf(phase.kind);
    // The line the card shows for the phase: progress, result or failure.
    QString line;
    bool answers = false;
    switch (step) {
    case Step::downloadingRuntime:
    case Step::downloadingModel:
        line = OnboardingViewModel::downloadText(phase);
        break;
    case Step::starting:
        line = u"Starting local AI…"_s;
        break;
    case Step::ready:
        // "Ready" only when finishing the welcome leaves the chats going to this model.
        answers = model->localModelAnswersAfterFinish();
        line = OnboardingViewModel::localReadyText(phase.model, answers, state->router().chatSourceStatusLine());
        break;
    case Step::failed:
        line = phase.message;
        break;
    case Step::offer:
        break;
    }
    const Step before = m_speech.step();
    const QString said = m_speech.next(step, phase.percent, line);

    // A download that only moved on keeps its line: the text changes in place, the keyboard stays.
    if (m_progress && step == before && (step == Step::downloadingRuntime || step == Step::downloadingModel)) {
        m_progress->setText(line, m_speech.spokenLine());
        ScreenReaderAnnouncer::announce(this, said);
        return;
    }

    // The old content goes once the new one is in place, so the keyboard, when it was on the card,
    // moves straight to its new place and never passes through the rest of the window.
    QWidget* const cardWidget = m_card->parentWidget();
    QWidget* const focused = QApplication::focusWidget();
    const bool hadKeyboard = focused && cardWidget->isAncestorOf(focused);
    QList<QWidget*> old;
    while (QLayoutItem* item = m_card->takeAt(0)) {
        if (QWidget* widget = item->widget())
            old.append(widget);
        delete item;
    }
    m_progress = nullptr;

    // The button reaches the service through the view model's guarded handle, read once per click.
    const QPointer<OnboardingViewModel> guarded = m_model;
    const QPointer<OnboardingModelPage> page = this;
    const auto setUpButton = [guarded, page](const QString& title, bool prominent) -> QPushButton* {
        QPushButton* button = prominent ? new ProminentButton(title) : new QPushButton(title);
        button->setObjectName(u"localSetUp"_s);
        button->setAutoDefault(false);
        button->setDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [guarded, page] {
            if (OnboardingModelPage* const shown = page.data())
                shown->m_speech.attempt();
            OnboardingViewModel* const owner = guarded.data();
            if (AppState* const app = owner ? owner->liveAppState() : nullptr)
                app->localModel().startSetup();
        });
        return button;
    };

    // Where the keyboard goes when it was on the card; null: to the window's primary button.
    QWidget* keyboardTo = nullptr;
    switch (step) {
    case Step::offer: {
        auto* column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(6);
        QPushButton* setUp = setUpButton(u"Set Up Free Local AI"_s, true);
        columnLayout->addWidget(setUp, 0, Qt::AlignLeft);
        QLabel* description = Blocks::text(
            OnboardingViewModel::localSetupDescription(OnboardingViewModel::physicalMemory(), false,
                                                       local.runtimeOffer()),
            TextStyle::caption, Blocks::Tone::secondary);
        description->setObjectName(u"localSetUpDescription"_s);
        columnLayout->addWidget(description);
        m_card->addWidget(column, 1);
        keyboardTo = setUp;
        break;
    }
    case Step::downloadingRuntime:
    case Step::downloadingModel:
    case Step::starting:
        m_progress = new SetupProgressLine;
        m_progress->setText(line, m_speech.spokenLine());
        m_card->addWidget(m_progress, 1, Qt::AlignVCenter);
        keyboardTo = &m_progress->label();
        break;
    case Step::ready: {
        QWidget* ready = answers ? Blocks::symbolLabel(u"checkmark.circle.fill"_s, line, TextStyle::body,
                                                       Blocks::Tone::success)
                                 : Blocks::symbolLabel(u"info.circle"_s, line, TextStyle::caption,
                                                       Blocks::Tone::secondary);
        ready->setObjectName(u"localReady"_s);
        m_card->addWidget(ready, 1, Qt::AlignVCenter);
        break;
    }
    case Step::failed: {
        QWidget* failure = Blocks::symbolLabel(u"xmark.circle.fill"_s, line, TextStyle::caption, Blocks::Tone::warning);
        failure->setObjectName(u"localFailure"_s);
        m_card->addWidget(failure, 1, Qt::AlignVCenter);
        QPushButton* retry = setUpButton(u"Retry"_s, false);
        m_card->addWidget(retry, 0, Qt::AlignVCenter);
        keyboardTo = retry;
        break;
    }
    }

    // Shown now rather than when the layout gets to it, so the keyboard can go there at once.
    for (int i = 0; i < m_card->count(); ++i)
        if (QWidget* widget = m_card->itemAt(i)->widget(); widget && cardWidget->isVisible())
            widget->show();
    // A new progress step the keyboard moves onto is heard there; anything else is announced.
    const bool keyboardSpeaks = hadKeyboard && m_progress && keyboardTo;
    if (hadKeyboard) {
        if (keyboardTo)
            keyboardTo->setFocus(Qt::OtherFocusReason);
        else
            Q_EMIT keyboardReleased();
    }
    if (!keyboardSpeaks)
        ScreenReaderAnnouncer::announce(this, said);
    for (QWidget* widget : old) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}
