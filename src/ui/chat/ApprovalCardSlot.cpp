/*
 * Keeps at most one card visible at the foot of the slot and derives everything seen from one
 * number, m_presence. setCard() decides which card is current and which is leaving, then slideTo()
 * moves the presence to 1 or 0, at once or through an animation. Each step goes through
 * setPresence(), which sets the card's opacity and calls place() for the slot's height and the
 * card's position. finish() runs after the last step and disposes of a card that has left.
 */
#include "ui/chat/ApprovalCardSlot.h"

#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

ApprovalCardSlot::ApprovalCardSlot(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);
}

ApprovalCardSlot::~ApprovalCardSlot() = default;

// The current card wins; the leaving one counts only while no current card is set.
QWidget* ApprovalCardSlot::shown() const { return m_card ? m_card.data() : m_leaving.data(); }

void ApprovalCardSlot::setCard(QWidget* card, bool animated)
{
    if (card == m_card)
        return;
    const auto remove = [this](QWidget* widget) {
        // A card may be answered by its own button, still on the stack: it goes on the next turn.
        widget->removeEventFilter(this);
        widget->hide();
        widget->deleteLater();
    };
    if (QWidget* old = m_card.data()) {
        m_card = nullptr;
        if (card) {
            // A replacement inherits the presence reached so far: at 1 it stands there at once, at
            // 0.4 it carries on from 0.4.
            remove(old);
        } else {
            if (m_leaving)
                remove(m_leaving.data());
            m_leaving = old;
            old->setEnabled(false);
        }
    }
    if (card) {
        if (m_leaving) {
            remove(m_leaving.data());
            m_leaving = nullptr;
        }
        m_card = card;
        // setParent() hides a widget, so show() has to come after it.
        card->setParent(this);
        card->installEventFilter(this);
        card->show();
    }
    slideTo(card ? 1 : 0, animated);
}

void ApprovalCardSlot::slideTo(double target, bool animated)
{
    if (m_transition) {
        QVariantAnimation* running = m_transition;
        // Cleared before stop(): the handlers below compare their animation with m_transition and
        // so ignore a late signal from this one.
        m_transition = nullptr;
        running->stop();
        running->deleteLater();
    }
    if (!animated || !isVisible() || m_presence == target) {
        setPresence(target);
        finish();
        return;
    }
    const DesignTokens::Spring& spring = DesignTokens::standardSpring();
    auto* transition = new QVariantAnimation(this);
    m_transition = transition;
    transition->setStartValue(m_presence);
    transition->setEndValue(target);
    transition->setDuration(spring.durationMs());
    transition->setEasingCurve(spring.easing());
    connect(transition, &QVariantAnimation::valueChanged, this, [this, transition](const QVariant& value) {
        if (m_transition == transition)
            setPresence(value.toDouble());
    });
    connect(transition, &QVariantAnimation::finished, this, [this, transition, target] {
        if (m_transition != transition)
            return;
        m_transition = nullptr;
        transition->deleteLater();
        // Lands exactly on the target, because finish() tests for a presence of exactly 0.
        setPresence(target);
        finish();
    });
    transition->start();
}

void ApprovalCardSlot::setPresence(double presence)
{
    // The spring may overshoot; the card never rises past its place nor grows more opaque than whole.
    m_presence = std::clamp(presence, 0.0, 1.0);
    if (QWidget* card = shown()) {
        // The effect exists only while the card is partly transparent; setting null at full
        // presence also deletes it.
        if (m_presence < 1) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(card);
                card->setGraphicsEffect(effect);
            }
            effect->setOpacity(m_presence);
        } else if (card->graphicsEffect()) {
            card->setGraphicsEffect(nullptr);
        }
    }
    place();
}

void ApprovalCardSlot::finish()
{
    if (m_presence == 0 && m_leaving) {
        QWidget* gone = m_leaving.data();
        m_leaving = nullptr;
        gone->removeEventFilter(this);
        gone->hide();
        gone->deleteLater();
        place();
    }
}

int ApprovalCardSlot::cardHeight(int width) const
{
    const QWidget* card = shown();
    if (!card)
        return 0;
    return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
}

void ApprovalCardSlot::place()
{
    // With a card 100 high, full is 106. At presence 0.5 the slot is 53 high and the card sits at
    // y = -53; at 1 the slot is 106 high and the card at y = 0, with 6 free below.
    const int full = cardHeight(width()) + bottomSpacing;
    const int height = shown() ? int(std::lround(m_presence * full)) : 0;
    // Setting the height can cause a resize, which calls place() again; the comparison ends that
    // loop.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
    // Pinned to the slot's bottom edge: as the slot opens the card rises into its place.
    if (QWidget* card = shown())
        card->setGeometry(0, height - full, width(), full - bottomSpacing);
}

QSize ApprovalCardSlot::sizeHint() const
{
    const QWidget* card = shown();
    return {card ? card->sizeHint().width() : 0, height()};
}

void ApprovalCardSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool ApprovalCardSlot::eventFilter(QObject* watched, QEvent* event)
{
    // The card's content changed its size: the slot follows.
    if (event->type() == QEvent::LayoutRequest && watched == shown())
        place();
    return QWidget::eventFilter(watched, event);
}
