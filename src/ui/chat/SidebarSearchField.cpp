/*
 * Builds a search field from a glass symbol, a line edit and a clear button, and paints the card
 * behind them. The line edit holds the query and there is no second copy: typing, setQuery() and
 * the clear button all change its text, and its textChanged signal then updates the button and
 * emits queryChanged(). The card also paints the focus ring for the line edit, so an event filter
 * repaints the card when the keyboard comes or goes.
 */
#include "ui/chat/SidebarSearchField.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolButton.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace {

constexpr double symbolPoints = 11;
constexpr double fieldPoints = 12;
constexpr int spacing = 6;
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr double cornerRadius = 8;

}  // namespace

SidebarSearchField::SidebarSearchField(QWidget* parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_clear(new SymbolButton(u"xmark.circle.fill"_s, 16, symbolPoints, this))
{
    setObjectName(u"sidebarSearchField"_s);
    auto* glass = new QLabel(this);
    glass->setObjectName(u"searchSymbol"_s);
    // 11 + 1 = 12 on each side, the size refreshColours() renders the pixmap at; change the two
    // together.
    glass->setFixedSize(int(symbolPoints) + 1, int(symbolPoints) + 1);
    glass->setAccessibleName({});

    m_field->setObjectName(u"searchField"_s);
    m_field->setFrame(false);
    m_field->setPlaceholderText(u"Search chats"_s);
    m_field->setFont(DesignTokens::systemFont(fieldPoints));
    m_field->setAccessibleName(u"Search chats"_s);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Qt's built-in clear button stays off, since m_clear does that work.
    m_field->setClearButtonEnabled(false);
    // The card draws the field's focus ring.
    m_field->installEventFilter(this);
    // The field lies on the card: no fill of its own.
    QPalette transparent = m_field->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(transparent);

    m_clear->setObjectName(u"clearSearchButton"_s);
    m_clear->setAccessibleName(u"Clear search"_s);
    m_clear->setToolTip(u"Clear search"_s);
    m_clear->setFocusPolicy(Qt::TabFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(spacing);
    layout->addWidget(glass, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the line edit the spare width, including the place of the hidden
    // clear button.
    layout->addWidget(m_field, 1);
    layout->addWidget(m_clear, 0, Qt::AlignVCenter);

    m_glass = glass;
    // Must come after m_glass is set, because refreshColours() uses it without a check.
    refreshColours();
    // The button is updated before the signal goes out, so a listener finds the field already in
    // step with the new text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        updateClearButton();
        Q_EMIT queryChanged(text);
    });
    connect(m_clear, &SymbolButton::clicked, this, [this] {
        // Clearing runs the textChanged handler at once, which hides this button and emits
        // queryChanged() with the empty text. Hiding a button that has the keyboard makes Qt pass
        // the focus on, so the line edit is given it afterwards.
        m_field->clear();
        m_field->setFocus(Qt::OtherFocusReason);
    });
    // No textChanged has fired yet, so the button's first state is set by hand.
    updateClearButton();
}

QString SidebarSearchField::query() const { return m_field->text(); }

// Goes through textChanged like typing, so queryChanged() is emitted when the text differs;
// setting the same text again emits nothing.
void SidebarSearchField::setQuery(const QString& query) { m_field->setText(query); }

void SidebarSearchField::updateClearButton()
{
    // Hidden but keeping its place would leave a gap; the field takes the room instead.
    m_clear->setVisible(!m_field->text().isEmpty());
}

void SidebarSearchField::refreshColours()
{
    const QColor tertiary = DesignTokens::tertiary(palette());
    m_glass->setPixmap(SymbolImages::pixmap(u"magnifyingglass"_s, symbolPoints + 1, tertiary, devicePixelRatioF()));
    m_clear->setColour(tertiary);
}

void SidebarSearchField::changeEvent(QEvent* event)
{
    // The symbols are drawn in a colour taken from the palette, so they do not follow a theme
    // change until they are made again.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

bool SidebarSearchField::eventFilter(QObject* watched, QEvent* event)
{
    // Only asks for a repaint and lets the event go on to the line edit. The painting happens
    // later, when hasFocus() already gives the new answer.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void SidebarSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 wide outline drawn at the end, so the whole stroke stays inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    const QColor primary = DesignTokens::primary(palette());
    painter.fillPath(shape, DesignTokens::withOpacity(primary, 0.055));
    if (m_field->hasFocus()) {
        // The ring: the accent, inside the card's edge so the sidebar's padding does not clip it.
        QPainterPath ring;
        // The pen is 2 wide and centred on a path 1 inside the edge, so the ring covers 0 to 2
        // from it. The radius shrinks with the inset, from 8 to 7.25.
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius - 0.75, cornerRadius - 0.75);
        painter.setPen(QPen(DesignTokens::accent(palette()), 2));
        painter.drawPath(ring);
        // The ring takes the place of the thin outline; the two are not drawn together.
        return;
    }
    painter.setPen(QPen(DesignTokens::withOpacity(primary, 0.1), 0.5));
    painter.drawPath(shape);
}
