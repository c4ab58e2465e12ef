#include "ui/settings/LocalAIStatusView.h"

#include "app/state/AppState.h"
#include "app/state/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/SymbolLabel.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QProgressBar>

#include <algorithm>

using namespace Qt::StringLiterals;

LocalAIStatusView::LocalAIStatusView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"localAIStatusView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_status = new SymbolLabel(u"laptopcomputer"_s, {}, SymbolLabel::Tone::secondary,
                               DesignTokens::TextStyle::callout);
    m_status->setObjectName(u"localAIStatus"_s);
    m_progress = new QProgressBar;
    m_progress->setObjectName(u"localAIProgress"_s);
    m_progress->setRange(0, 100);
    m_progress->setFixedHeight(6);
    m_progress->setTextVisible(false);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    connect(&m_viewModel.appState().localModel(), &LocalModelService::phaseChanged, this, &LocalAIStatusView::sync);
    sync();
}

QString LocalAIStatusView::statusText() const { return m_status->text(); }

void LocalAIStatusView::sync()
{
    using Kind = LocalModelService::Phase::Kind;
    const LocalModelService::Phase phase = m_viewModel.appState().localModel().phase();
    QString text;
    QString symbol = u"laptopcomputer"_s;
    SymbolLabel::Tone tone = SymbolLabel::Tone::secondary;
    bool showsProgress = false;
    const auto percent = [&phase] {
        return phase.percent ? u" "_s + QString::number(*phase.percent) + u"%"_s : QString();
    };
    switch (phase.kind) {
    case Kind::notSetUp:
        text = u"No model runtime is running on this Mac. A runtime that serves on localhost:11434 shows here once it is ready."_s;
        break;
    case Kind::unknown:
        text = u"Checking for the model runtime on this Mac\u2026"_s;
        break;
    case Kind::downloadingRuntime:
        text = u"Downloading the model runtime\u2026"_s + percent();
        showsProgress = true;
        break;
    case Kind::downloadingModel:
        text = u"Downloading the model\u2026"_s + percent();
        showsProgress = true;
        break;
    case Kind::startingRuntime:
        text = u"Starting the model runtime\u2026"_s;
        break;
    case Kind::ready:
        text = u"Ready: "_s + AIRequestRouter::modelDisplayName(phase.model);
        symbol = u"checkmark.circle.fill"_s;
        tone = SymbolLabel::Tone::success;
        break;
    case Kind::failed:
        text = phase.message;
        symbol = u"xmark.circle.fill"_s;
        tone = SymbolLabel::Tone::warning;
        break;
    }
    m_status->setSymbol(symbol);
    m_status->setTone(tone);
    m_status->setText(text);
    if (showsProgress) {
        // No percentage yet: a moving bar rather than an empty one.
        if (phase.percent) {
            m_progress->setRange(0, 100);
            m_progress->setValue(std::clamp(*phase.percent, 0, 100));
        } else {
            m_progress->setRange(0, 0);
        }
    }
    m_progress->setVisible(showsProgress);
}
