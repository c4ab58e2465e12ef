#include "ui/settings/LocalAIStatusView.h"

#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/setup/SetupProgressLine.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/LinkButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

using Phase = LocalModelService::Phase;

// "Downloading model (42%)…", or "Downloading model…" before the first progress report.
QString progressText(const QString& words, const std::optional<int>& percent)
{
    const QString suffix = percent ? u" ("_s + QString::number(*percent) + u"%)"_s : QString();
    return words + suffix + u"\u2026"_s;
}

}  // namespace

LocalAIStatusView::LocalAIStatusView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"localAIStatusView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_statusRow = new QWidget;
    m_statusRow->setObjectName(u"localAIStatusRow"_s);
    auto* row = new QHBoxLayout(m_statusRow);
    row->setContentsMargins(0, 0, 0, 0);

    m_setUp = new QPushButton(u"Set Up Free Local AI"_s);
    m_setUp->setObjectName(u"localAISetUp"_s);
    m_offer = SettingsSection::caption({});
    m_offer->setObjectName(u"localAIOffer"_s);
    m_offer->setTextFormat(Qt::PlainText);

    // The spinner and its line; the line takes the keyboard while a setup step runs.
    m_progressLine = new SetupProgressLine;
    m_progressLine->spinner().setObjectName(u"localAISpinner"_s);
    m_progress = &m_progressLine->label();
    m_progress->setObjectName(u"localAIProgress"_s);
    // One short line, with "Cancel" right after it.
    m_progress->setWordWrap(false);
    m_progressLine->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    m_cancel = new LinkButton(u"Cancel"_s);
    m_cancel->setObjectName(u"localAICancel"_s);

    m_ready = new SymbolLabel(u"checkmark.circle.fill"_s, {}, SymbolLabel::Tone::success,
                              DesignTokens::TextStyle::callout);
    m_ready->setObjectName(u"localAIReady"_s);
    m_ready->installEventFilter(this);
    m_failure = new SymbolLabel(u"xmark.circle.fill"_s, {}, SymbolLabel::Tone::warning,
                                DesignTokens::TextStyle::caption);
    m_failure->setObjectName(u"localAIFailure"_s);
    m_retry = new QPushButton(u"Retry"_s);
    m_retry->setObjectName(u"localAIRetry"_s);

    // Only the widgets of the current phase are shown; the wrapping texts take the row's width and
    // the trailing stretch keeps the short rows at the leading edge. The symbol labels keep their
    // own height, so their symbol stays level with the first line beside a taller button.
    row->addWidget(m_setUp);
    row->addWidget(m_offer, 1);
    row->addWidget(m_progressLine);
    row->addWidget(m_cancel);
    row->addWidget(m_ready, 1, Qt::AlignVCenter);
    row->addWidget(m_failure, 1, Qt::AlignVCenter);
    row->addWidget(m_retry);
    row->addStretch(0);
    layout->addWidget(m_statusRow);

    m_warning = new SymbolLabel(u"exclamationmark.triangle.fill"_s, {}, SymbolLabel::Tone::warning,
                                DesignTokens::TextStyle::caption);
    m_warning->setObjectName(u"localAIIntegrityWarning"_s);
    layout->addWidget(m_warning);

    // The manager is fetched at the moment of the click, never kept.
    const auto startSetup = [this] {
        m_speech.attempt();
        m_viewModel.appState().localModel().startSetup();
    };
    connect(m_setUp, &QPushButton::clicked, this, startSetup);
    connect(m_retry, &QPushButton::clicked, this, startSetup);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_viewModel.appState().localModel().cancelSetup(); });

    LocalModelService& localModel = m_viewModel.appState().localModel();
    connect(&localModel, &LocalModelService::phaseChanged, this, &LocalAIStatusView::sync);
    // A retry that failed as before changes no phase: it is still said.
    connect(&localModel, &LocalModelService::setupFinished, this, [this] {
        if (m_speech.attemptUnanswered())
            sync();
    });
    connect(&localModel, &LocalModelService::integrityWarningChanged, this, &LocalAIStatusView::sync);
    sync();
}

QString LocalAIStatusView::sizeText(qint64 bytes)
{
    // QString::number formats in the C locale: always a decimal point.
    return u"about "_s + QString::number(double(bytes) / double(1LL << 30), 'f', 1) + u" GB"_s;
}

QString LocalAIStatusView::statusText() const
{
    if (!m_offer->isHidden())
        return m_offer->text();
    if (!m_progressLine->isHidden())
        return m_progress->text();
    if (!m_ready->isHidden())
        return m_ready->text();
    return m_failure->text();
}

bool LocalAIStatusView::eventFilter(QObject* watched, QEvent* event)
{
    // The result took the keyboard when a setup ended; once the keyboard leaves, it is text again.
    if (watched == m_ready && event->type() == QEvent::FocusOut)
        m_ready->setFocusPolicy(Qt::NoFocus);
    return QWidget::eventFilter(watched, event);
}

QString LocalAIStatusView::warningText() const { return m_warning->isHidden() ? QString() : m_warning->text(); }

void LocalAIStatusView::sync()
{
    using Kind = Phase::Kind;
    const LocalModelService& localModel = m_viewModel.appState().localModel();
    const Phase phase = localModel.phase();

    const bool offers = phase.kind == Kind::unknown || phase.kind == Kind::notSetUp;
    const bool downloads = phase.kind == Kind::downloadingRuntime || phase.kind == Kind::downloadingModel;
    const bool busy = downloads || phase.kind == Kind::startingRuntime;

    if (offers) {
        // Always the recommendation for this computer's memory: the free disk space is weighed
        // only once the setup runs.
        const QString model = localModel.recommendedModel();
        const QString download = u"a model sized for this computer (%1) from Ollama's library, %2"_s.arg(
            model, sizeText(LocalModelService::downloadSize(model)));
        const QString stays = u"Your conversations with it stay on this computer."_s;
        // What the button will do in this build: install the runtime only with its verified
        // download, else use the one installed here, else ask for one first.
        switch (localModel.runtimeOffer()) {
        case LocalModelService::RuntimeOffer::download:
            m_offer->setText(u"Downloads "_s + download
                             + u". Setting up also installs Ollama, the small free program that runs the model. "_s
                             + stays);
            break;
        case LocalModelService::RuntimeOffer::installed:
            m_offer->setText(u"Downloads "_s + download + u", and runs it with the Ollama already on this computer. "_s
                             + stays);
            break;
        case LocalModelService::RuntimeOffer::none:
            m_offer->setText(u"Needs Ollama, the small free program that runs the model, which this build of Lumaret "
                             u"can't install: install or start it first. Then setting up downloads "_s
                             + download + u". "_s + stays);
            break;
        }
    }
    QString progress;
    if (phase.kind == Kind::downloadingRuntime)
        progress = progressText(u"Downloading runtime"_s, phase.percent);
    else if (phase.kind == Kind::downloadingModel)
        progress = progressText(u"Downloading model"_s, phase.percent);
    else if (phase.kind == Kind::startingRuntime)
        progress = u"Starting local AI\u2026"_s;
    if (phase.kind == Kind::ready)
        // The model by the name the mode menu and the header above give it.
        m_ready->setText(u"Ready: %1 on this computer"_s.arg(AIRequestRouter::modelDisplayName(phase.model)));
    if (phase.kind == Kind::failed)
        m_failure->setText(phase.message);
    // Each button says what it starts from: what setting up downloads, what failed before a retry.
    SettingsSection::describe(*m_setUp, m_offer->text());
    SettingsSection::describe(*m_retry, m_failure->text());

    using Step = SetupProgressSpeech::Step;
    Step step = Step::offer;
    QString line;
    if (busy) {
        step = phase.kind == Kind::downloadingRuntime ? Step::downloadingRuntime
               : phase.kind == Kind::downloadingModel ? Step::downloadingModel
                                                      : Step::starting;
        line = progress;
    } else if (phase.kind == Kind::ready) {
        step = Step::ready;
        line = m_ready->text();
    } else if (phase.kind == Kind::failed) {
        step = Step::failed;
        line = m_failure->text();
    }
    const QString said = m_speech.next(step, phase.percent, line);
    // The line's name is in place before it can take the keyboard.
    if (busy)
        m_progressLine->setText(progress, m_speech.spokenLine());

    const std::pair<QWidget*, bool> parts[] = {
        {m_setUp, offers},  {m_offer, offers},     {m_progressLine, busy}, {m_cancel, downloads},
        {m_ready, phase.kind == Kind::ready}, {m_failure, phase.kind == Kind::failed}, {m_retry, phase.kind == Kind::failed}};
    // Where the keyboard was, and whether the control that had it goes with this phase.
    QWidget* const focused = QApplication::focusWidget();
    bool keyboardLeft = false;
    for (const auto& [part, shown] : parts) {
        if (!shown && focused && (part == focused || part->isAncestorOf(focused)))
            keyboardLeft = true;
    }
    // The new parts are shown before the old ones are hidden, and the keyboard moves to what took
    // the place of the control that had it in between: Qt would otherwise pass it on to the next
    // control of the window, outside this row, and a screen reader would say that control first.
    for (const auto& [part, shown] : parts) {
        if (shown)
            part->setVisible(true);
    }
    QWidget* next = nullptr;
    if (keyboardLeft) {
        next = busy                          ? static_cast<QWidget*>(m_progress)
               : phase.kind == Kind::failed  ? static_cast<QWidget*>(m_retry)
               : phase.kind == Kind::ready   ? static_cast<QWidget*>(m_ready)
               : offers                      ? static_cast<QWidget*>(m_setUp)
                                             : nullptr;
    }
    if (next) {
        // The result holds the keyboard until it leaves, without being a stop of Tab.
        if (next == m_ready)
            m_ready->setFocusPolicy(Qt::TabFocus);
        next->setFocus(Qt::OtherFocusReason);
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
                scroll->ensureWidgetVisible(next);
                break;
            }
        }
    }
    for (const auto& [part, shown] : parts) {
        if (!shown)
            part->setVisible(false);
    }
    // A step the keyboard moves onto (the progress, the result) is heard there, by the name it takes
    // the keyboard with; said as well, it would be heard twice. Anything else is announced: a
    // failure beside the Retry that takes the keyboard, and every step while the keyboard is elsewhere.
    const bool keyboardSpeaks = next == m_progress || next == m_ready;
    if (!keyboardSpeaks)
        ScreenReaderAnnouncer::announce(this, said);

    const std::optional<QString> warning = localModel.integrityWarning();
    m_warning->setText(warning.value_or(QString()));
    m_warning->setVisible(warning.has_value());
}
