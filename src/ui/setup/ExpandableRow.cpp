/*
 * Builds a clickable header band and, below it, a block of content that opens and closes. A header
 * click goes through setExpanded, which stores the flag, lets applyExpansion bring the widgets in
 * line with it, then emits expandedChanged. applyExpansion makes the content at the first opening
 * and drives two animations: one turns the chevron through setChevronAngle, the other fades the
 * content through an opacity effect. The constructor must create the chevron and both animations
 * before it calls refreshSymbols and applyExpansion, which use them.
 */
#include "ui/setup/ExpandableRow.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

constexpr double bandRadius = 8;
constexpr int symbolPoints = 15;
constexpr int chevronPoints = 12;

// The header band: the whole padded rectangle is the button, filled with the primary colour at
// 4 % (8 % under the pointer). Its labels let clicks through to it.
class ExpandableRowHeader final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

    bool hovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath band;
        band.addRoundedRect(QRectF(rect()), bandRadius, bandRadius);
        painter.fillPath(band, DesignTokens::withOpacity(DesignTokens::primary(palette()), m_hovering ? 0.08 : 0.04));
        // The focus ring, as the style draws it on the other controls: once the keyboard moved the
        // focus in this window.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            // The pen is 2 wide and centred on its path, so the path is inset by 1 to keep the
            // whole stroke inside the widget. The radius shrinks by the same 1, from 8 to 7, which
            // keeps the ring parallel to the band's corners.
            painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(palette()), 0.85), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), bandRadius - 1, bandRadius - 1);
        }
    }

    void enterEvent(QEnterEvent* event) override
    {
        m_hovering = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        m_hovering = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    // The size comes from the layout inside the button. With the Fixed vertical policy set by the
    // constructor, this hint decides the height of the band.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    // The band is the hit area: every point of the rectangle takes the click.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool m_hovering = false;
};

// Makes a label without a parent; it gets one when the layout it was added to belongs to a widget.
QLabel* passiveLabel(const QString& text = {})
{
    auto* label = new QLabel(text);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

ExpandableRow::ExpandableRow(const QString& title, std::optional<QString> subtitle, std::optional<QString> systemImage,
                             ContentFactory content, QWidget* parent)
    : QWidget(parent), m_systemImage(std::move(systemImage)), m_makeContent(std::move(content))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // Has no parent yet: adding it to m_layout further down hands it to this row.
    auto* header = new ExpandableRowHeader;
    header->setObjectName(u"expandableRowHeader"_s);
    header->setCursor(Qt::PointingHandCursor);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read as a disclosure: a push button that is expandable, "Expanded" or "Collapsed" as its value,
    // the change said when it toggles. Made one before its name is set, which asks for its interface.
    AccessibleControls::makeDisclosure(*header);
    header->setAccessibleName(title);
    m_header = header;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    if (m_systemImage) {
        m_symbol = passiveLabel();
        // The column keeps its width whatever the symbol's shape, so titles line up between rows
        // that have a symbol.
        m_symbol->setFixedWidth(20);
        m_symbol->setAlignment(Qt::AlignCenter);
        row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* titleLabel = passiveLabel(title);
    titleLabel->setObjectName(u"expandableRowTitle"_s);
    titleLabel->setWordWrap(true);
    QFont titleFont = DesignTokens::font(DesignTokens::TextStyle::callout);
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    lines->addWidget(titleLabel);
    if (subtitle) {
        auto* subtitleLabel = passiveLabel(*subtitle);
        m_subtitle = subtitleLabel;
        subtitleLabel->setObjectName(u"expandableRowSubtitle"_s);
        subtitleLabel->setWordWrap(true);
        subtitleLabel->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
        lines->addWidget(subtitleLabel);
        // The line under the title is the header's own, not a label the keyboard reaches: a screen
        // reader says it with the header, as its description.
        header->setAccessibleDescription(subtitleLabel->text());
    }
    // Until this call the labels in lines have no parent; joining the header's layout makes them
    // children of the header.
    row->addLayout(lines, 1);
    row->addSpacing(8);
    m_chevron = passiveLabel();
    m_chevron->setObjectName(u"expandableRowChevron"_s);
    // A 16 by 16 box around the 12 point chevron. Its fixed size keeps the header's layout still
    // while the chevron turns.
    m_chevron->setFixedSize(chevronPoints + 4, chevronPoints + 4);
    m_chevron->setAlignment(Qt::AlignCenter);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_layout->addWidget(header);

    m_chevronAnimation = new QVariantAnimation(this);
    m_chevronAnimation->setDuration(DesignTokens::quickSpring().durationMs());
    m_chevronAnimation->setEasingCurve(DesignTokens::quickSpring().easing());
    connect(m_chevronAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setChevronAngle(value.toDouble()); });
    // Its valueChanged and finished signals are connected in applyExpansion, once there is a
    // content frame to fade.
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(DesignTokens::quickSpring().durationMs());
    m_fade->setEasingCurve(DesignTokens::quickSpring().easing());

    // The new state is worked out from m_expanded, not from the button's checked flag, which the
    // click has already changed.
    connect(header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // Draws the symbol and the chevron for the first time; applyExpansion(false) then sets the
    // closed state and makes no content, as m_expanded is still false.
    refreshSymbols();
    applyExpansion(false);
}

ExpandableRow::~ExpandableRow() = default;

bool ExpandableRow::isHovering() const
{
    // The cast holds because the constructor stores an ExpandableRowHeader in m_header and nothing
    // reassigns it.
    return static_cast<const ExpandableRowHeader*>(m_header)->hovering();
}

void ExpandableRow::setExpanded(bool expanded)
{
    // Asking for the present state does nothing and emits nothing, so a caller that answers
    // expandedChanged by calling setExpanded with the same value does not start a loop.
    if (expanded == m_expanded)
        return;
    // Stored before applyExpansion, which reads it, and before the signal, so listeners already
    // find the new state in isExpanded.
    m_expanded = expanded;
    applyExpansion(isVisible());
    Q_EMIT expandedChanged(expanded);
}

// Brings the header, content and chevron in line with m_expanded. Without animation the end state
// is set at once; with it, both animations start and the content is hidden only when its fade has
// finished.
void ExpandableRow::applyExpansion(bool animated)
{
    // The header is checked while open; a click has already flipped it, the caller's flag sets it.
    static_cast<QAbstractButton*>(m_header)->setChecked(m_expanded);
    // The frame, not the content, marks that the factory has run, so it is called once even if it
    // returns null. Without a factory no frame is made, and opening only turns the chevron.
    if (m_expanded && !m_contentFrame && m_makeContent) {
        // The content is made the first time the row opens, padded 12 points at the sides and 10
        // at the top, and fades in and out.
        m_contentFrame = new QWidget;
        m_contentFrame->setObjectName(u"expandableRowContent"_s);
        auto* padding = new QVBoxLayout(m_contentFrame);
        padding->setContentsMargins(12, 10, 12, 0);
        m_content = m_makeContent();
        if (m_content)
            padding->addWidget(m_content);
        auto* opacity = new QGraphicsOpacityEffect(m_contentFrame);
        opacity->setOpacity(1.0);
        // The widget takes ownership of the effect, so the effect lives as long as the frame. The
        // code below gets it back through graphicsEffect().
        m_contentFrame->setGraphicsEffect(opacity);
        connect(m_fade, &QVariantAnimation::valueChanged, opacity,
                [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
        // This fires at the end of an opening fade too, hence the check. A fade stopped halfway
        // does not emit finished, so a closing that is interrupted by a new opening does not hide
        // the frame.
        connect(m_fade, &QVariantAnimation::finished, m_contentFrame, [this] {
            if (!m_expanded)
                m_contentFrame->hide();
        });
        // Hidden explicitly before it joins the layout, which would otherwise show a new child of
        // a visible row by itself.
        m_contentFrame->hide();
        m_layout->addWidget(m_contentFrame);
    }

    const double targetAngle = m_expanded ? 90 : 0;
    // Both are stopped before anything is set, or a running animation would go on to overwrite the
    // values given below.
    m_chevronAnimation->stop();
    m_fade->stop();
    if (!animated) {
        setChevronAngle(targetAngle);
        if (m_contentFrame) {
            // An earlier animated closing leaves the opacity at 0, so it is put back to 1;
            // otherwise a row opened without animation would show an empty space.
            static_cast<QGraphicsOpacityEffect*>(m_contentFrame->graphicsEffect())->setOpacity(1.0);
            m_contentFrame->setVisible(m_expanded);
        }
        return;
    }
    // The turn starts where the chevron stands. Closed again at 60 degrees while opening, it runs
    // from 60 back to 0 instead of jumping to 90 first.
    m_chevronAnimation->setStartValue(m_chevronAngle);
    m_chevronAnimation->setEndValue(targetAngle);
    m_chevronAnimation->start();
    if (m_contentFrame) {
        auto* opacity = static_cast<QGraphicsOpacityEffect*>(m_contentFrame->graphicsEffect());
        if (m_expanded) {
            // Made transparent before it is shown, so the content does not flash at full strength
            // ahead of the fade. The layout makes room for it at once.
            opacity->setOpacity(0.0);
            m_contentFrame->show();
        }
        // Read from the effect: 0 when opening, and when closing whatever the content has reached,
        // such as 0.4 if its opening was cut short.
        m_fade->setStartValue(opacity->opacity());
        m_fade->setEndValue(m_expanded ? 1.0 : 0.0);
        m_fade->start();
    }
}

// Draws the chevron at the given angle and remembers the angle, which chevronAngle reports and the
// next animation starts from. It runs at each step of the turn, so the pixmap is drawn anew each
// time.
void ExpandableRow::setChevronAngle(double degrees)
{
    m_chevronAngle = degrees;
    const qreal ratio = devicePixelRatioF();
    QPixmap base = SymbolImages::pixmap(u"chevron.right"_s, chevronPoints, DesignTokens::secondary(palette()), ratio,
                                       SymbolImages::Weight::semibold);
    if (base.isNull()) {
        m_chevron->clear();
        return;
    }
    // Turned about its own centre, on a canvas that keeps its size.
    QPixmap turned(base.size());
    turned.setDevicePixelRatio(base.devicePixelRatio());
    // A new pixmap has undefined contents, so it is cleared before the chevron is drawn on it.
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The painter works in logical units on a pixmap with a device pixel ratio, so the pixel size
    // is divided by it: 24 pixels at ratio 2 give 12, and a centre at 6, 6.
    const QSizeF size = QSizeF(base.size()) / base.devicePixelRatio();
    // Read from the last call to the first: the centre moves to the origin, the image turns there,
    // then it moves back. Positive angles turn clockwise, so at 90 the chevron points down.
    painter.translate(size.width() / 2, size.height() / 2);
    painter.rotate(degrees);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.drawPixmap(0, 0, base);
    // Painting ends before the label takes its copy of the pixmap.
    painter.end();
    m_chevron->setPixmap(turned);
}

void ExpandableRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshSymbols();
}

// Applies the colours taken from the row's palette. The new palette is set on the subtitle label
// and not on the row, so changeEvent is not triggered again.
void ExpandableRow::refreshSymbols()
{
    if (m_subtitle) {
        QPalette colours = m_subtitle->palette();
        colours.setColor(QPalette::WindowText, DesignTokens::secondary(palette()));
        m_subtitle->setPalette(colours);
    }
    if (m_symbol && m_systemImage)
        m_symbol->setPixmap(
            SymbolImages::pixmap(*m_systemImage, symbolPoints, DesignTokens::secondary(palette()), devicePixelRatioF()));
    // The same angle again, only to redraw the chevron in the new colour; a running turn carries
    // on.
    setChevronAngle(m_chevronAngle);
}
