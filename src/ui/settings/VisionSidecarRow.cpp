#include "ui/settings/VisionSidecarRow.h"

#include "localai/LocalModelService.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/DesignTokens.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>

using namespace Qt::StringLiterals;

namespace {

QWidget* line(QBoxLayout*& layout, int spacing)
{
    auto* row = new QWidget;
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

}  // namespace

VisionSidecarRow::VisionSidecarRow(LocalModelService& localModel, QWidget* parent)
    : QWidget(parent), m_localModel(localModel)
{
    setObjectName(u"visionSidecarRow"_s);
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    const QString model = LocalModelService::visionSidecarModel();

    QBoxLayout* layout = nullptr;
    m_available = line(layout, 8);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QLabel(u"Understand images"_s);
    title->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_description = SettingsSection::caption(
        u"Adds %1 so the model on this computer can read images you attach. About %2 GB from Ollama's library."_s.arg(
            model, sizeText(LocalModelService::downloadSize(model))));
    m_description->setObjectName(u"visionSidecarDescription"_s);
    column->addWidget(title);
    column->addWidget(m_description);
    layout->addLayout(column, 1);
    m_download = new QPushButton(u"Download"_s);
    m_download->setObjectName(u"visionSidecarDownload"_s);
    layout->addWidget(m_download, 0, Qt::AlignTop);
    // "Download" says what it downloads.
    SettingsSection::explain(*m_download, title->text() + u". "_s + m_description->text());
    m_pages->addWidget(m_available);

    m_downloading = line(layout, 8);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setFixedSize(60, 6);
    progress->setTextVisible(false);
    auto* downloadingText = new QLabel(u"Downloading the image model\u2026"_s);
    downloadingText->setObjectName(u"visionSidecarDownloading"_s);
    downloadingText->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    layout->addWidget(progress, 0, Qt::AlignVCenter);
    layout->addWidget(downloadingText, 1, Qt::AlignVCenter);
    m_pages->addWidget(m_downloading);

    m_installed = new SymbolLabel(u"checkmark.circle.fill"_s, u"Images: "_s + model + u" on this computer"_s,
                                  SymbolLabel::Tone::success);
    m_installed->setObjectName(u"visionSidecarInstalled"_s);
    m_pages->addWidget(m_installed);

    m_failed = line(layout, 8);
    m_failure = new SymbolLabel(u"xmark.circle.fill"_s, {}, SymbolLabel::Tone::warning);
    m_failure->setObjectName(u"visionSidecarFailure"_s);
    m_tryAgain = new QPushButton(u"Try Again"_s);
    m_tryAgain->setObjectName(u"visionSidecarTryAgain"_s);
    layout->addWidget(m_failure, 1, Qt::AlignVCenter);
    layout->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    m_pages->addWidget(m_failed);

    for (QPushButton* button : {m_download, m_tryAgain})
        connect(button, &QPushButton::clicked, &m_localModel, &LocalModelService::installVisionSidecar);
    connect(&m_localModel, &LocalModelService::visionSidecarChanged, this, &VisionSidecarRow::sync);
    sync();
}

QString VisionSidecarRow::sizeText(qint64 bytes)
{
    return QString::number(double(bytes) / double(1LL << 30), 'f', 1);
}

void VisionSidecarRow::sync()
{
    using Kind = LocalModelService::VisionSidecarState::Kind;
    const LocalModelService::VisionSidecarState& state = m_localModel.visionSidecar();
    switch (state.kind) {
    case Kind::notOffered:
        break;
    case Kind::available:
        m_pages->setCurrentWidget(m_available);
        break;
    case Kind::downloading:
        m_pages->setCurrentWidget(m_downloading);
        break;
    case Kind::installed:
        m_pages->setCurrentWidget(m_installed);
        break;
    case Kind::failed:
        m_failure->setText(state.message);
        SettingsSection::describe(*m_tryAgain, state.message);
        m_pages->setCurrentWidget(m_failed);
        break;
    }
    if (state.kind == Kind::notOffered)
        hide();
    else if (parentWidget())
        show();
    else
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);  // shown with the parent it joins, not as a window
}
