/*
 * Builds a tinted box of instructions whose contents depend on the app given to the constructor.
 * The static functions supply the texts, and those that return no value leave out their part of
 * the box, so the copy button and the Mac lines may be missing. recolour gives the labels their
 * colours once they exist, and again at each palette change, while paintEvent draws the box behind
 * them.
 */
#include "ui/setup/NetworkAccessHelpView.h"

#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The command's selectable text on its own faint rounded fill.
class CommandLabel final : public QLabel {
public:
    // Sets up the look shared by both command lines, including an object name that the Mac line
    // replaces with its own.
    explicit CommandLabel(const QString& text) : QLabel(text)
    {
        setObjectName(u"networkAccessCommand"_s);
        // Shown literally, so that the quotes, ampersands and angle brackets of a shell command
        // are never taken for markup.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setContentsMargins(6, 6, 6, 6);
        QFont mono = DesignTokens::systemFont(9);
        mono.setFamilies({u"DejaVu Sans Mono"_s, u"monospace"_s});
        mono.setStyleHint(QFont::Monospace);
        setFont(mono);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, as a
            // widget can have only one active painter at a time. The fill comes first so that the
            // text lies over it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath fill;
            fill.addRoundedRect(QRectF(rect()), DesignTokens::smallRadius, DesignTokens::smallRadius);
            painter.fillPath(fill, DesignTokens::withOpacity(DesignTokens::primary(palette()), 0.055));
        }
        QLabel::paintEvent(event);
    }
};

QLabel* wrappingLabel(const QString& text, double points)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(DesignTokens::systemFont(points));
    return label;
}

// Changes only the role QLabel draws its text with. The palette is set on the label, so the view
// gets no PaletteChange of its own and recolour does not call itself.
void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

}  // namespace

NetworkAccessHelpView::NetworkAccessHelpView(ModelServerApp app, QWidget* parent) : QWidget(parent), m_app(app)
{
    setObjectName(u"networkAccessHelp"_s);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(6);

    m_instruction = wrappingLabel(instruction(app), 10);
    m_instruction->setObjectName(u"networkAccessInstruction"_s);
    stack->addWidget(m_instruction);

    // Without a command neither the row nor the button is made, and m_copyButton stays null.
    if (const auto commandText = command(app)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // The stretch of 1 gives the command the spare width, while the button keeps its own and
        // stays level with the first line.
        row->addWidget(new CommandLabel(*commandText), 1, Qt::AlignTop);
        m_copyButton = new QPushButton(tr("Copy"));
        m_copyButton->setObjectName(u"networkAccessCopy"_s);
        m_copyButton->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
        connect(m_copyButton, &QPushButton::clicked, this, &NetworkAccessHelpView::copyCommand);
        row->addWidget(m_copyButton, 0, Qt::AlignTop);
        stack->addLayout(row);
    }
    if (const auto macText = macCommand(app)) {
        QLabel* onMac = wrappingLabel(tr("If that computer is a Mac, run this there instead:"), 10);
        onMac->setObjectName(u"networkAccessMacInstruction"_s);
        m_macInstruction = onMac;
        stack->addWidget(onMac);
        auto* macLine = new CommandLabel(*macText);
        macLine->setObjectName(u"networkAccessMacCommand"_s);
        stack->addWidget(macLine);
    }

    m_footnote = wrappingLabel(tr("Also check that both computers are on the same Wi-Fi or network."), 9);
    m_footnote->setObjectName(u"networkAccessFootnote"_s);
    stack->addWidget(m_footnote);
    // Comes last because it uses m_instruction and m_footnote, which have no value until they are
    // created above.
    recolour();
}

void NetworkAccessHelpView::recolour()
{
    setTextColour(m_instruction, DesignTokens::secondary(palette()));
    if (m_macInstruction)
        setTextColour(m_macInstruction, DesignTokens::secondary(palette()));
    setTextColour(m_footnote, DesignTokens::tertiary(palette()));
}

void NetworkAccessHelpView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolour();
}

// Apps with their own advice return from the switch; the rest leaves it and gets the general rule
// at the end.
QString NetworkAccessHelpView::instruction(ModelServerApp app)
{
    switch (app) {
    case ModelServerApp::ollama:
        return u"On that computer, open a terminal and run this once, then try again here:"_s;
    case ModelServerApp::lmStudio:
        return u"On that computer, open LM Studio \u2192 Developer/Server tab, start the server, and turn on \u201CServe on Local "
               u"Network\u201D. Then try again here."_s;
    case ModelServerApp::other:
        break;
    }
    return u"On that computer, set the model server to listen on all network interfaces (often 0.0.0.0 instead of "
           u"127.0.0.1), then try again here."_s;
}

std::optional<QString> NetworkAccessHelpView::command(ModelServerApp app)
{
    // The runtime's Linux installer runs it as the systemd service "ollama", listening on this
    // computer only. The same drop-in "systemctl edit ollama" would write, as one line to copy:
    // listen on every interface, then restart the service.
    if (app == ModelServerApp::ollama)
        return u"sudo mkdir -p /etc/systemd/system/ollama.service.d && printf '[Service]\\nEnvironment=\"OLLAMA_HOST=0.0.0.0\"\\n' "
               u"| sudo tee /etc/systemd/system/ollama.service.d/override.conf >/dev/null && sudo systemctl daemon-reload "
               u"&& sudo systemctl restart ollama"_s;
    return std::nullopt;
}

std::optional<QString> NetworkAccessHelpView::macCommand(ModelServerApp app)
{
    if (app == ModelServerApp::ollama)
        return u"launchctl setenv OLLAMA_HOST 0.0.0.0 && killall ollama; ollama serve &"_s;
    return std::nullopt;
}

// Runs from the copy button's click, so the button exists and m_app has a command. The text is
// fetched again from command rather than read from the label, and the Mac command is not included.
void NetworkAccessHelpView::copyCommand()
{
    // Replaces everything on the clipboard with the command as plain text.
    if (const auto commandText = command(m_app))
        QGuiApplication::clipboard()->setText(*commandText);
    m_copied = true;
    m_copyButton->setText(tr("Copied"));
}

void NetworkAccessHelpView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    // The tint is worked out at each paint and does not come from the palette, so recolour has
    // nothing to do for it.
    painter.fillPath(box, DesignTokens::withOpacity(DesignTokens::warning(), 0.1));
}
