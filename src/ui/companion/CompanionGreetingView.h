#pragma once

#include "support/Clock.h"
#include "ui/companion/GhostHopPose.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class CompanionAnimationView;
class CompanionArtStore;

// The companion, large and idle, in a chat without messages: `ghostHeight` points high and 84/108
// of that wide, with room above for its hop. A click makes it hop (stretch, jump, hang, land with a
// bounce) while its own animation plays 2.3 times as fast, then 1.5 times, then normally again;
// with reduced animation a click does nothing. Hidden from accessibility as a whole: it is
// decoration.
class CompanionGreetingView final : public QWidget {
    Q_OBJECT

public:
    CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight,
                          QWidget* parent = nullptr);
    CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight, Clock& clock,
                          QWidget* parent = nullptr);
    ~CompanionGreetingView() override;

    double ghostHeight() const { return m_ghostHeight; }
    // The figure's frame for a height: (height × 84 / 108) × height.
    static QSizeF frameFor(double ghostHeight);

    int hops() const { return m_hops; }
    // The speed multiplier of the companion's animation.
    double spin() const { return m_spin; }
    // The pose of the running hop (the resting pose when none runs).
    GhostHopPose pose() const;
    CompanionAnimationView* animationView() const { return m_animation; }

    // What a click does: a new hop and the fast spin that slows down again.
    void hop();
    // Follows the reduced-animation setting while shown: reduced, the companion stands still and a
    // hop under way ends at rest at once.
    void setReduceAnimation(bool reduce);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setSpin(double spin);
    void place();
    void scheduleHopFrame();

    QPointer<CompanionArtStore> m_artStore;
    Clock* m_clock;
    bool m_reduceAnimation;
    double m_ghostHeight;
    int m_hops = 0;
    double m_spin = 1.0;
    CompanionAnimationView* m_animation = nullptr;
    Clock::Instant m_hopStarted{};
    // The slowing-down sequence: 1.5 after 0.9 seconds, 1.0 after 0.7 more.
    std::unique_ptr<Clock::Timer> m_spinSlow;
    std::unique_ptr<Clock::Timer> m_spinRest;
    // The hop's next redraw, and the one that fired last (kept so that no timer is destroyed from
    // inside its own firing).
    std::unique_ptr<Clock::Timer> m_hopFrames;
    std::unique_ptr<Clock::Timer> m_endedHopFrames;
};
