/*
 * Paints a notice as a tinted capsule with a symbol and, where there is room, a text. form() picks
 * the widest form whose sizeOf width fits the widget, and paintEvent draws that one, so the choice
 * follows each resize without stored state. sizeHint and minimumSizeHint come from the same
 * sizeOf, which keeps layout and painting in step. The notice is set at construction, when
 * describe() derives the tooltip and accessible name from it.
 */
#include "ui/style/PrivacyNoticeBadge.h"

#include "support/Constants.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double symbolPoints = 9;
constexpr double textPoints = 10.5;
constexpr int spacing = 3;
constexpr int textPadding = 6;
constexpr int symbolPadding = 3;
constexpr int verticalPadding = 2;

QFont textFont() { return DesignTokens::systemFont(textPoints, QFont::Medium); }

}  // namespace

PrivacyNoticeBadge::PrivacyNoticeBadge(PrivacyNotice notice, QWidget* parent)
    : QWidget(parent), m_notice(std::move(notice))
{
    setObjectName(u"privacyNoticeBadge"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(textFont());
    describe();
}

QString PrivacyNoticeBadge::fullText() const
{
    return m_notice.kind == PrivacyNotice::Kind::notPrivate ? u"Not private: "_s + m_notice.host
                                                            : u"Unencrypted on your network"_s;
}

QString PrivacyNoticeBadge::shortText() const
{
    return m_notice.kind == PrivacyNotice::Kind::notPrivate ? u"Not private"_s : u"Unencrypted"_s;
}

// An empty text stands for the symbol alone: sizeOf and paintEvent test for it to choose the
// padding and leave out the text.
QString PrivacyNoticeBadge::textOf(Form form) const
{
    switch (form) {
    case Form::full:
        return fullText();
    case Form::shortText:
        return shortText();
    case Form::symbolOnly:
        return {};
    }
    return {};
}

QColor PrivacyNoticeBadge::colour() const
{
    return m_notice.kind == PrivacyNotice::Kind::notPrivate ? DesignTokens::warning() : DesignTokens::secondary(palette());
}

QSize PrivacyNoticeBadge::sizeOf(Form form) const
{
    const QFontMetrics metrics(font());
    const QString text = textOf(form);
    const int symbol = int(std::ceil(symbolPoints));
    const int padding = text.isEmpty() ? symbolPadding : textPadding;
    // With a text 60 wide the pill is 9 + 3 + 60 + 2 * 6 = 84 wide; the symbol alone takes 9 + 2 *
    // 3 = 15.
    const int width = symbol + (text.isEmpty() ? 0 : spacing + metrics.horizontalAdvance(text)) + 2 * padding;
    return {width, std::max(symbol, metrics.height()) + 2 * verticalPadding};
}

PrivacyNoticeBadge::Form PrivacyNoticeBadge::form() const
{
    // At a width of 100, a full form of 150 is passed over and a short one of 84 is taken; an
    // exact fit counts. When neither fits, the symbol is the answer, even in a widget narrower
    // than the symbol's own form.
    for (const Form candidate : {Form::full, Form::shortText}) {
        if (sizeOf(candidate).width() <= width())
            return candidate;
    }
    return Form::symbolOnly;
}

QSize PrivacyNoticeBadge::sizeHint() const { return sizeOf(Form::full); }

QSize PrivacyNoticeBadge::minimumSizeHint() const { return sizeOf(Form::symbolOnly); }

void PrivacyNoticeBadge::paintEvent(QPaintEvent*)
{
    const Form shown = form();
    const QSize size = sizeOf(shown);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pill is centred in height but starts at the left edge, so spare width stays unpainted.
    const QRectF pill(0, (height() - size.height()) / 2.0, size.width(), size.height());
    QPainterPath capsule;
    capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const QColor tint = colour();
    painter.fillPath(capsule, DesignTokens::withOpacity(tint, 0.14));

    const QString text = textOf(shown);
    double x = pill.left() + (text.isEmpty() ? symbolPadding : textPadding);
    const QRectF symbol(x, pill.center().y() - symbolPoints / 2, symbolPoints, symbolPoints);
    const QString name = m_notice.kind == PrivacyNotice::Kind::notPrivate ? u"lock.open.fill"_s : u"wifi.exclamationmark"_s;
    SymbolImages::paint(painter, symbol, name, tint, SymbolImages::Weight::semibold);
    if (!text.isEmpty()) {
        // These offsets mirror the sum in sizeOf; changing one without the other would cut the
        // text or leave a gap.
        x += symbolPoints + spacing;
        painter.setPen(tint);
        painter.drawText(QRectF(x, pill.top(), pill.right() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

void PrivacyNoticeBadge::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The sizes depend on the font's metrics, so the layout has to ask for the hints again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

QString PrivacyNoticeBadge::privacyNoticeExplanation(const PrivacyNotice& notice)
{
    if (notice.kind == PrivacyNotice::Kind::notPrivate) {
        return u"Your own AI service: not covered by "_s + QString::fromUtf16(Constants::productWord) +
               u"'s privacy guarantees. Whoever runs it can read what you send."_s;
    }
    return u"Unencrypted on your network: "_s + QString::fromUtf16(Constants::displayName) +
           u" reaches a model on another computer over plain HTTP, so anyone who can watch your network can read "
           u"what goes to it."_s;
}

void PrivacyNoticeBadge::describe()
{
    setToolTip(privacyNoticeExplanation(m_notice));
    setAccessibleName(fullText());
}
