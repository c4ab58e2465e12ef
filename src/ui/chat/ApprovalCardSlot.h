#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QVariantAnimation;

// The place of the tool-approval card above the composer, with the card's spacing under it. A card
// that comes into the empty slot slides up from the slot's bottom edge while it fades in and the
// slot opens to its height; the last card to go slides back down and fades out while the slot
// closes, and is deleted after. Both run on the standard spring, or happen at once when not
// animated (the user asks for less motion, or the slot is not on screen). A leaving card no longer
// takes input.
class ApprovalCardSlot final : public QWidget {
    Q_OBJECT

public:
    static constexpr int bottomSpacing = 6;

    explicit ApprovalCardSlot(QWidget* parent = nullptr);
    ~ApprovalCardSlot() override;

    // Shows `card` (the slot takes it) in place of the card shown; null empties the slot. A card
    // that replaces another takes its place at once.
    void setCard(QWidget* card, bool animated);
    QWidget* card() const { return m_card.data(); }
    // The card on its way out, while it slides away.
    QWidget* leavingCard() const { return m_leaving.data(); }
    // How far the card is in: 0 gone, 1 fully shown.
    double presence() const { return m_presence; }
    // The running slide; null when none runs.
    QVariantAnimation* transition() const { return m_transition; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* shown() const;
    int cardHeight(int width) const;
    void slideTo(double target, bool animated);
    void setPresence(double presence);
    void finish();
    // Sets the slot's height for its presence and width and puts the card in its place.
    void place();

    QPointer<QWidget> m_card;
    QPointer<QWidget> m_leaving;
    double m_presence = 0;
    QVariantAnimation* m_transition = nullptr;
};
