#include "ui/companion/CompanionGreetingView.h"

#include "companion/CompanionArtStore.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

CompanionGreetingView::CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight,
                                             QWidget* parent)
    : QWidget(parent), m_artStore(&artStore), m_reduceAnimation(reduceAnimation), m_ghostHeight(ghostHeight)
{
    setObjectName(QStringLiteral("companionGreeting"));
    const QSizeF frame = frameFor(ghostHeight);
    setFixedSize(int(std::ceil(frame.width())), int(std::ceil(frame.height())));
    // Decoration only: nothing for assistive technology to read.
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSizeF CompanionGreetingView::frameFor(double ghostHeight) { return {ghostHeight * 84.0 / 108.0, ghostHeight}; }

QSize CompanionGreetingView::sizeHint() const { return size(); }

void CompanionGreetingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF frame = frameFor(m_ghostHeight);
    const double w = frame.width();
    const double h = frame.height();

    // The body: a dome over straight sides ending in three scallops.
    QPainterPath body;
    const double skirt = h * 0.86;
    body.moveTo(0, w / 2);
    body.arcTo(QRectF(0, 0, w, w), 180, -180);
    body.lineTo(w, skirt);
    const double scallop = w / 3;
    for (int i = 0; i < 3; ++i) {
        const double right = w - i * scallop;
        body.quadTo(right - scallop / 4, h, right - scallop / 2, skirt + (h - skirt) * 0.35);
        body.quadTo(right - scallop * 3 / 4, h, right - scallop, skirt);
    }
    body.closeSubpath();

    const QColor ink = DesignTokens::primary(palette());
    QColor fill = DesignTokens::windowColor(palette()).lightness() > 128 ? QColor(255, 255, 255) : QColor(236, 238, 244);
    painter.setPen(QPen(DesignTokens::withOpacity(ink, 0.35), std::max(1.0, h / 90)));
    painter.setBrush(fill);
    painter.drawPath(body);

    // Two eyes and a small smile.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 42, 52));
    const double eye = w * 0.1;
    painter.drawEllipse(QPointF(w * 0.35, h * 0.4), eye / 2, eye * 0.62);
    painter.drawEllipse(QPointF(w * 0.65, h * 0.4), eye / 2, eye * 0.62);
    QPen smile(QColor(40, 42, 52), std::max(1.0, h / 60), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(smile);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(w * 0.42, h * 0.46, w * 0.16, h * 0.08), 200 * 16, 140 * 16);
}
