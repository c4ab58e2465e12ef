#include "ui/chat/ComposerVoiceButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

ComposerVoiceButton::ComposerVoiceButton(QWidget* parent) : QWidget(parent)
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(u"Click to record, click again to stop, or hold to talk"_s);
    setAccessibleName(u"Record voice"_s);
    setAccessibleDescription(u"Click to start recording and click again to stop, or press and hold to talk"_s);
}

void ComposerVoiceButton::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    update();
}

QColor ComposerVoiceButton::recordingRed(const QPalette& palette)
{
    return DesignTokens::windowColor(palette).lightnessF() < 0.5 ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
}

void ComposerVoiceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = m_recording ? recordingRed(palette()) : DesignTokens::secondary(palette());
    if (m_pressed)
        colour = DesignTokens::withOpacity(colour, 0.7);
    constexpr double glyph = 15;
    const QRectF box(side / 2.0 - glyph / 2, side / 2.0 - glyph / 2, glyph, glyph);
    SymbolImages::paint(painter, box, m_recording ? u"mic.fill"_s : u"mic"_s, colour, SymbolImages::Weight::medium);
}

void ComposerVoiceButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    update();
    Q_EMIT pressBegan();
}

void ComposerVoiceButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    update();
    Q_EMIT pressEnded();
}
