/*
 * Stacks the local runtime's status, a row about using it for chat, and the image-model row. Only
 * the middle row is managed here: sync works out its state from the runtime's phase and the
 * router's chat source, once at construction and again on each sourceChanged.
 */
#include "ui/settings/AIThisMacSection.h"

#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/LocalAIStatusView.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/settings/VisionSidecarRow.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

AIThisMacSection::AIThisMacSection(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"aiThisMacSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new LocalAIStatusView(viewModel));

    m_useRow = new QWidget;
    auto* useLayout = new QHBoxLayout(m_useRow);
    useLayout->setContentsMargins(0, 0, 0, 0);
    m_inUse = new SymbolLabel(u"checkmark.circle.fill"_s, u"In use"_s, SymbolLabel::Tone::success,
                              DesignTokens::TextStyle::callout);
    m_inUse->setObjectName(u"thisMacInUse"_s);
    m_useThisMac = new QPushButton(u"Use This Computer"_s);
    m_useThisMac->setObjectName(u"useThisMac"_s);
    useLayout->addWidget(m_inUse);
    useLayout->addWidget(m_useThisMac);
    useLayout->addStretch(1);
    layout->addWidget(m_useRow);
    layout->addWidget(new VisionSidecarRow(viewModel.appState().localModel()));

    // The click changes nothing in this widget directly; the button gives way to "In use" when
    // sourceChanged brings sync round again.
    connect(m_useThisMac, &QPushButton::clicked, &m_viewModel, &SettingsViewModel::useThisMac);
    // sourceChanged also follows the runtime's phase.
    connect(&m_viewModel, &SettingsViewModel::sourceChanged, this, &AIThisMacSection::sync);
    sync();
}

void AIThisMacSection::sync()
{
    // The runtime's phase is asked first: a loopback address alone is not "In use".
    const bool ready = m_viewModel.appState().localModel().phase().kind == LocalModelService::Phase::Kind::ready;
    const bool inUse = ready && m_viewModel.appState().router().chatSource().kind == ChatSource::Kind::thisMac;
    // Hides the whole row, not just its two children, so no empty line is left in the layout.
    // While the runtime is ready exactly one of the two shows: the label if chat goes there,
    // otherwise the button.
    m_useRow->setVisible(ready);
    m_inUse->setVisible(inUse);
    m_useThisMac->setVisible(ready && !inUse);
}
