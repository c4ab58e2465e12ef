/*
 * Shows how far voice input has come, as a wrapped status line beside a microphone. setState()
 * stores the two inputs, and the text, height, colours and animation follow from them.
 * heightForWidth() and paintEvent() both take their lines from laidOutLines(), so the height asked
 * for fits the lines drawn at the same width. updatePulse() is called after a change of state, a
 * show and a hide, and decides whether the animation runs.
 */
#include "ui/chat/ComposerListeningIndicator.h"

#include "ui/chat/ComposerVoiceButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int padding = 8;
constexpr int spacing = 8;
constexpr double symbolSize = 13;
constexpr int maximumLines = 2;

QFont captionFont() { return DesignTokens::font(DesignTokens::TextStyle::caption); }

}  // namespace

ComposerListeningIndicator::ComposerListeningIndicator(QWidget* parent)
    : QWidget(parent), m_pulseAnimation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Start and end are equal, so the endless loop restarts without a jump: the value falls to
    // 0.35 in the first 600 ms and is back at 1.0 after the next 600.
    m_pulseAnimation->setStartValue(1.0);
    m_pulseAnimation->setKeyValueAt(0.5, 0.35);
    m_pulseAnimation->setEndValue(1.0);
    m_pulseAnimation->setDuration(1200);
    m_pulseAnimation->setLoopCount(-1);
    connect(m_pulseAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_pulse = value.toDouble();
        update();
    });
}

void ComposerListeningIndicator::setState(bool engineLive, const QString& partialTranscript)
{
    if (engineLive == m_engineLive && partialTranscript == m_partialTranscript)
        return;
    m_engineLive = engineLive;
    m_partialTranscript = partialTranscript;
    updateGeometry();  // the words heard may take a second line
    updatePulse();
    update();
}

QString ComposerListeningIndicator::statusText() const
{
    // Checked first: words already heard are not shown while the engine is not live.
    if (!m_engineLive)
        return u"Getting ready\u2026"_s;
    if (!m_partialTranscript.isEmpty())
        return m_partialTranscript;
    return u"Listening. Go ahead; release or click to finish, Esc to cancel."_s;
}

int ComposerListeningIndicator::textWidth(int width) const
{
    // At a width of 320 this leaves 320 - 16 - 13 - 8 = 283 for the text. Below 37 it gives 0
    // instead of a negative width.
    return std::max(0, width - 2 * padding - int(symbolSize) - spacing);
}

QStringList ComposerListeningIndicator::laidOutLines(int width) const
{
    const int available = textWidth(width);
    const QString text = statusText();
    QStringList lines;
    // With no room to wrap in, the text comes back whole as a single line, so the callers still
    // have a line to measure and draw.
    if (available <= 0)
        return {text};
    QTextLayout layout(text, captionFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Must come before textLength() is read: how much text the line holds is settled by its
        // width.
        line.setLineWidth(available);
        if (lines.size() == maximumLines - 1) {
            // The last line allowed holds the rest, cut with an ellipsis.
            const QString rest = text.mid(line.textStart()).simplified();
            // simplified() turns line breaks in the rest into spaces, as all of it is drawn on one
            // line.
            lines << QFontMetrics(captionFont()).elidedText(rest, Qt::ElideRight, available);
            break;
        }
        // Trimming drops the blank at which the line was wrapped.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ComposerListeningIndicator::heightForWidth(int width) const
{
    // Rounded up as in paintEvent(). A line spacing of 15.2 counts as 16, so two lines need 2 * 16
    // + 2 * 8 = 48 and one line needs 32.
    const int lineHeight = int(std::ceil(QFontMetricsF(captionFont()).lineSpacing()));
    const int textHeight = lineHeight * int(std::max<qsizetype>(1, laidOutLines(width).size()));
    return 2 * padding + std::max(textHeight, int(symbolSize));
}

// A widget narrower than 320 is measured as if it were 320 wide, so the hinted height belongs to
// the hinted width.
QSize ComposerListeningIndicator::sizeHint() const { return {320, heightForWidth(std::max(width(), 320))}; }

QSize ComposerListeningIndicator::minimumSizeHint() const { return {80, heightForWidth(std::max(width(), 80))}; }

void ComposerListeningIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const QColor red = ComposerVoiceButton::recordingRed(p);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_engineLive ? DesignTokens::withOpacity(red, 0.1)
                                  : DesignTokens::withOpacity(DesignTokens::secondary(p), 0.08));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);

    const QStringList lines = laidOutLines(width());
    const QFontMetricsF metrics(captionFont());
    const double lineHeight = std::ceil(metrics.lineSpacing());
    const double textHeight = lineHeight * double(lines.size());
    // Centres the block of lines, so a single line stays level with the microphone when the row is
    // taller than the text.
    const double top = (height() - textHeight) / 2;

    const QColor symbolColour = m_engineLive ? DesignTokens::withOpacity(red, m_pulse) : DesignTokens::secondary(p);
    const QRectF symbolBox(padding, height() / 2.0 - symbolSize / 2, symbolSize, symbolSize);
    SymbolImages::paint(painter, symbolBox, m_engineLive ? u"mic.fill"_s : u"mic"_s, symbolColour,
                        SymbolImages::Weight::medium);

    painter.setFont(captionFont());
    painter.setPen(DesignTokens::secondary(p));
    const double x = padding + symbolSize + spacing;
    // drawText() takes the baseline, so the ascent is added to the top of each line.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(x, top + lineHeight * double(i) + metrics.ascent()), lines[i]);
}

void ComposerListeningIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // After a hide() the widget no longer counts as visible when this event arrives, so the
    // animation stops here.
    updatePulse();
}

void ComposerListeningIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updatePulse();
}

void ComposerListeningIndicator::updatePulse()
{
    const bool run = m_engineLive && isVisible();
    if (run && m_pulseAnimation->state() != QAbstractAnimation::Running) {
        m_pulseAnimation->start();
    } else if (!run && m_pulseAnimation->state() != QAbstractAnimation::Stopped) {
        m_pulseAnimation->stop();
        // Stopping may leave a half-faded value behind. No repaint is needed, because m_pulse is
        // not used in drawing while the engine is not live.
        m_pulse = 1.0;
    }
}
