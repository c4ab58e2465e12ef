#include "ui/settings/VisionSidecarRow.h"

#include "localai/LocalModelService.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <utility>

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
    // One line: what the state shows on the leading side (only one part of it shows at a time) and
    // the button on the trailing side, where it stays while the image model downloads.
    m_line = new QHBoxLayout(this);
    m_line->setContentsMargins(0, 0, 0, 0);
    m_line->setSpacing(8);
    const QString model = LocalModelService::visionSidecarModel();

    m_available = new QWidget;
    auto* column = new QVBoxLayout(m_available);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(u"Understand images"_s);
    m_title->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_description = SettingsSection::caption(
        u"Adds %1 so the model on this computer can read images you attach. About %2 GB from Ollama's library."_s.arg(
            model, sizeText(LocalModelService::downloadSize(model))));
    m_description->setObjectName(u"visionSidecarDescription"_s);
    column->addWidget(m_title);
    column->addWidget(m_description);
    m_line->addWidget(m_available, 1);

    QBoxLayout* layout = nullptr;
    m_downloading = line(layout, 8);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setFixedSize(60, 6);
    progress->setTextVisible(false);
    m_downloadingText = new QLabel(u"Downloading the image model\u2026"_s);
    m_downloadingText->setObjectName(u"visionSidecarDownloading"_s);
    m_downloadingText->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    layout->addWidget(progress, 0, Qt::AlignVCenter);
    layout->addWidget(m_downloadingText, 1, Qt::AlignVCenter);
    m_line->addWidget(m_downloading, 1, Qt::AlignVCenter);

    m_installed = new SymbolLabel(u"checkmark.circle.fill"_s, u"Images: "_s + model + u" on this computer"_s,
                                  SymbolLabel::Tone::success);
    m_installed->setObjectName(u"visionSidecarInstalled"_s);
    // The line takes the keyboard only from the button that goes as the image model is installed,
    // and is text again once the keyboard leaves it.
    m_installed->installEventFilter(this);
    m_line->addWidget(m_installed, 1);

    m_failure = new SymbolLabel(u"xmark.circle.fill"_s, {}, SymbolLabel::Tone::warning);
    m_failure->setObjectName(u"visionSidecarFailure"_s);
    m_line->addWidget(m_failure, 1, Qt::AlignVCenter);

    m_button = new QPushButton(u"Download"_s);
    m_button->setObjectName(u"visionSidecarDownload"_s);
    m_line->addWidget(m_button, 0, Qt::AlignTop);
    // The installed line comes next to the button for the keyboard: the button hides as the line
    // shows, and the keyboard the button held goes straight to the line, not to a control past it.
    // (Qt orders only widgets that take the keyboard.)
    m_installed->setFocusPolicy(Qt::TabFocus);
    setTabOrder(m_button, m_installed);
    m_installed->setFocusPolicy(Qt::NoFocus);

    // The button keeps the keyboard while the image model downloads, however the download started.
    connect(&BusyButton::of(*m_button), &BusyButton::started, this, &VisionSidecarRow::install);
    connect(&m_localModel, &LocalModelService::visionSidecarChanged, this, &VisionSidecarRow::sync);
    sync();
}

QString VisionSidecarRow::sizeText(qint64 bytes)
{
    return QString::number(double(bytes) / double(1LL << 30), 'f', 1);
}

bool VisionSidecarRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_installed && event->type() == QEvent::FocusOut)
        m_installed->setFocusPolicy(Qt::NoFocus);
    return QWidget::eventFilter(watched, event);
}

void VisionSidecarRow::install()
{
    using Kind = LocalModelService::VisionSidecarState::Kind;
    m_localModel.installVisionSidecar();
    // A download that could not start (too little room) ended at once: what came of it is said, also
    // when it is the same failure as before and so nothing changed.
    BusyButton& busy = BusyButton::of(*m_button);
    const LocalModelService::VisionSidecarState& state = m_localModel.visionSidecar();
    if (!busy.isBusy() && state.kind == Kind::failed) {
        busy.start();
        busy.finish(state.message);
    }
}

void VisionSidecarRow::sync()
{
    using Kind = LocalModelService::VisionSidecarState::Kind;
    const LocalModelService::VisionSidecarState& state = m_localModel.visionSidecar();
    const bool buttonShown =
        state.kind == Kind::available || state.kind == Kind::downloading || state.kind == Kind::failed;
    switch (state.kind) {
    case Kind::notOffered:
    case Kind::installed:
        break;
    case Kind::available:
        m_button->setText(u"Download"_s);
        // "Download" says what it downloads.
        SettingsSection::describe(*m_button, m_title->text() + u". "_s + m_description->text());
        break;
    case Kind::downloading:
        // The button keeps its text (Download or Try Again) and says what it is doing.
        SettingsSection::describe(*m_button, m_downloadingText->text());
        break;
    case Kind::failed:
        m_failure->setText(state.message);
        m_button->setText(u"Try Again"_s);
        SettingsSection::describe(*m_button, state.message);
        break;
    }
    // Beside the offer's two lines the button stands at the top, beside one line in its middle.
    m_line->setAlignment(m_button, state.kind == Kind::available ? Qt::AlignTop : Qt::AlignVCenter);
    // What shows now is shown before what goes is hidden, so that the keyboard the button held goes
    // to the installed line as the button hides.
    const std::pair<QWidget*, bool> parts[] = {
        {m_available, state.kind == Kind::available}, {m_downloading, state.kind == Kind::downloading},
        {m_installed, state.kind == Kind::installed}, {m_failure, state.kind == Kind::failed},
        {m_button, buttonShown},
    };
    if (state.kind == Kind::installed && m_button->hasFocus())
        m_installed->setFocusPolicy(Qt::TabFocus);
    for (const auto& [part, shown] : parts) {
        if (shown)
            part->setVisible(true);
    }
    for (const auto& [part, shown] : parts) {
        if (!shown)
            part->setVisible(false);
    }
    if (state.kind == Kind::notOffered)
        hide();
    else if (parentWidget())
        show();
    else
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);  // shown with the parent it joins, not as a window

    // The download is the button's work: it is busy while the image model downloads, and what came
    // of the download is said once as it ends. Installed, the button has nothing left to do; the
    // keyboard it held is on the installed line, which a screen reader reads as it takes the
    // keyboard: its words are announced only where the keyboard is elsewhere.
    BusyButton& busy = BusyButton::of(*m_button);
    if (state.kind == Kind::downloading) {
        if (!busy.isBusy())
            busy.start(m_downloadingText->text());
    } else if (busy.isBusy()) {
        if (state.kind == Kind::installed)
            busy.finish(m_installed->hasFocus() ? QString() : m_installed->text(), m_installed);
        else
            busy.finish(state.kind == Kind::failed ? state.message : QString());
    }
}
