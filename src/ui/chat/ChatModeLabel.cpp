/*
 * Draws a status row with an optional badge below it. set() stores the values it is given,
 * replaces the badge child when the notice differs, and asks for a repaint. The size hints, the
 * row's text rectangle, the badge's placement and the painting all work from the same constants
 * and rowHeight(), so a change to one distance has to hold in each of them.
 */
#include "ui/chat/ChatModeLabel.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/PrivacyNoticeBadge.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double dotSide = 6;
constexpr double statusPoints = 12;
constexpr double chevronPoints = 8;
constexpr int rowSpacing = 5;
constexpr int stackSpacing = 4;
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr double cornerRadius = 8;
// The green of a configured route that has not failed; the orange is the shared warning colour.
const QColor configuredGreen(52, 199, 89);

QFont statusFont() { return DesignTokens::systemFont(statusPoints); }

}  // namespace

ChatModeLabel::ChatModeLabel(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"chatModeLabel"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Safe to call often, for instance on every hover change: the badge is deleted and rebuilt only
// when the notice differs from the stored one.
void ChatModeLabel::set(const QString& status, const std::optional<PrivacyNotice>& notice, bool isConfigured,
                        bool hovered, bool isFailing)
{
    const bool noticeChanged = notice != m_notice;
    // Worked out before m_notice is overwritten below. The layout is told only when a notice
    // appears or goes, not when one replaces another.
    const bool sizeChanged = noticeChanged && notice.has_value() != m_notice.has_value();
    m_status = status;
    m_isConfigured = isConfigured;
    m_isFailing = isFailing;
    m_hovered = hovered;
    if (noticeChanged) {
        m_notice = notice;
        delete m_badge;
        m_badge = nullptr;
        if (m_notice) {
            m_badge = new PrivacyNoticeBadge(*m_notice, this);
            // Clicks go through to the menu.
            m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            // A child created after its parent is already on screen stays hidden until shown, and
            // it is placed here because no resize event need follow.
            m_badge->show();
            placeBadge();
        }
    }
    if (sizeChanged)
        updateGeometry();
    update();
}

QColor ChatModeLabel::dotColour() const
{
    return m_isConfigured && !m_isFailing ? configuredGreen : DesignTokens::warning();
}

int ChatModeLabel::rowHeight() const
{
    return std::max(QFontMetrics(statusFont()).height(), int(std::ceil(chevronPoints)));
}

QSize ChatModeLabel::sizeHint() const
{
    int height = 2 * verticalPadding + rowHeight();
    int width = 2 * horizontalPadding + int(dotSide) + 2 * rowSpacing + QFontMetrics(statusFont()).horizontalAdvance(m_status) +
                int(chevronPoints);
    if (m_badge) {
        height += stackSpacing + m_badge->sizeHint().height();
        width = std::max(width, 2 * horizontalPadding + m_badge->sizeHint().width());
    }
    return {width, height};
}

// 56 wide whatever the status says, since the text can be cut; the height is not reduced, so row
// and badge keep their full height.
QSize ChatModeLabel::minimumSizeHint() const { return {2 * horizontalPadding + 40, sizeHint().height()}; }

// The room between the dot, or the left padding without one, and the chevron. At width 200 it runs
// from 19 to 179 with the dot and from 8 without it; a label too narrow for any text gives width
// 0, not a negative one.
QRectF ChatModeLabel::statusRect() const
{
    double left = horizontalPadding;
    if (showsDot())
        left += dotSide + rowSpacing;
    const double right = width() - horizontalPadding - chevronPoints - rowSpacing;
    return {left, double(verticalPadding), std::max(0.0, right - left), double(rowHeight())};
}

QString ChatModeLabel::shownStatus() const
{
    return QFontMetricsF(statusFont()).elidedText(m_status, Qt::ElideRight, statusRect().width());
}

void ChatModeLabel::placeBadge()
{
    if (!m_badge)
        return;
    // A badge wider than the label is narrowed to the room inside the padding (184 at width 200)
    // but keeps its wanted height.
    const int available = std::max(0, width() - 2 * horizontalPadding);
    const QSize wanted = m_badge->sizeHint();
    m_badge->setGeometry(horizontalPadding, verticalPadding + rowHeight() + stackSpacing, std::min(available, wanted.width()),
                         wanted.height());
}

void ChatModeLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void ChatModeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, m_hovered ? DesignTokens::strongFill(colours) : DesignTokens::subtleFill(colours));

    const QRectF status = statusRect();
    // The middle of the status row, not of the widget, so the dot and chevron stay beside the text
    // when a badge makes the label taller.
    const double centreY = status.center().y();
    if (showsDot()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour());
        painter.drawEllipse(QRectF(horizontalPadding, centreY - dotSide / 2, dotSide, dotSide));
    }
    painter.setFont(statusFont());
    // Sets a pen again after the dot was drawn with none; without it the status text would not
    // show.
    painter.setPen(DesignTokens::primary(colours));
    painter.drawText(status, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownStatus());

    const QRectF chevron(width() - horizontalPadding - chevronPoints, centreY - chevronPoints / 2, chevronPoints,
                         chevronPoints);
    SymbolImages::paint(painter, chevron, u"chevron.down"_s, DesignTokens::tertiary(colours),
                        SymbolImages::Weight::semibold);
}
