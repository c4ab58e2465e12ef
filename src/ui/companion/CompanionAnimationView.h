#pragma once

#include "companion/AnimatedArt.h"
#include "companion/CompanionViewModel.h"
#include "companion/FrameLayerPlayer.h"
#include "support/Clock.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <vector>

// The companion in one state. With art it plays the art's frames through the frame player, over a
// soft ground shadow, at a speed that depends on the state; without art it draws the vector ghost,
// which sways, bobs and waves its hem. It can show a small status badge under the character, dims
// the character while the state is error, and is one accessible image naming the state. All of
// it follows the reduced-animation setting: a still first frame, a still ghost, no pulsing, no
// stepping dots. The view keeps no state of its own beyond what drives the running animation.
class CompanionAnimationView final : public QWidget {
    Q_OBJECT

public:
    enum class BadgeKind { none, chip, dots };
    // The badge of a state: a round chip with a symbol and a tint (possibly pulsing), the three
    // thinking dots, or nothing.
    struct Badge {
        BadgeKind kind = BadgeKind::none;
        QString symbol;
        QColor tint;
        bool pulsing = false;
    };

    CompanionAnimationView(CompanionState state, bool reduceAnimation, std::optional<AnimatedArt> art,
                           double speedMultiplier, bool showsStateOverlay, Clock& clock = Clock::system(),
                           QWidget* parent = nullptr);
    ~CompanionAnimationView() override;

    void setState(CompanionState state);
    void setReduceAnimation(bool reduce);
    void setArt(std::optional<AnimatedArt> art);
    void setSpeedMultiplier(double multiplier);
    void setShowsStateOverlay(bool shows);
    // Where a caller that poses the companion (the greeting's hop) wants it: the character's area
    // inside the view and a transform applied to the whole drawing. By default the whole view,
    // untransformed.
    void setPlacement(std::optional<QRectF> area, const QTransform& transform);
    // Leaves the view out of what screen readers present (where it is decoration beside a name
    // that says the same, as in the sidebar's header and the greeting).
    void setHiddenFromAccessibility(bool hidden);
    bool isHiddenFromAccessibility() const { return m_hiddenFromAccessibility; }

    CompanionState state() const { return m_state; }
    bool reduceAnimation() const { return m_reduceAnimation; }
    bool showsFramePlayer() const { return m_art.has_value(); }
    // The playback speed handed to the frame player: the state's factor times the multiplier.
    double playbackSpeed() const { return speedFactor(m_state) * m_speedMultiplier; }
    const FrameLayerPlayer& player() const { return *m_player; }
    // The thinking dots' step (0, 1 or 2).
    int dotsStep() const { return m_dotsStep; }

    // listening 0.75, thinking 0.55, speaking 1.2, every other state 1.
    static double speedFactor(CompanionState state);
    static Badge badgeFor(CompanionState state, bool reduceAnimation, const QPalette& palette);
    // "The ghost, currently " and the state's raw value.
    static QString accessibilityLabel(CompanionState state);
    // The drawn ghost's outline in `rect`, its hem waving with `waveShift`.
    static QPainterPath ghostShape(const QRectF& rect, double waveShift);
    // One frame of the art fitted and centred in `area`, over the soft ground shadow: what the view
    // draws with art, for painters that show the companion without a view of their own.
    static void paintArtFrame(QPainter& painter, const QRectF& area, const QImage& frame);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the frames can be seen: the view is visible and its window was not taken off the
    // screen. A window the window manager unmaps (another workspace, hidden by a tool) gets no hide
    // event and its widgets stay visible; only its exposure changes.
    bool showsFrames() const { return isVisible() && !m_windowUnexposed; }
    // Follows the exposure of the window the view is in (which may change when the view is shown).
    void watchWindow();
    void refresh();
    void applyToPlayer();
    // Where the current placement draws `frame`, in the view's coordinates.
    QRect frameArea(const QImage& frame) const;
    // Repaints what a change of the art's frame changes; nothing when the new frame's copy has the
    // same pixels as the one painted.
    void updateFrameArea();
    // The copy of frame `index` scaled to the pixels it is drawn at (`pixels`, `ratio`), made on
    // first use.
    const QImage& scaledFrame(int index, QSize pixels, double ratio);
    void paintContent(QPainter& painter, const QRectF& area);
    void paintFrame(QPainter& painter, const QRectF& area);
    static void paintGroundShadow(QPainter& painter, const QRectF& area);
    // Where a frame of `frame`'s size is drawn in `area`: fitted and centred.
    static QRectF fittedFrame(const QSize& frame, const QRectF& area);
    void paintGhost(QPainter& painter, const QRectF& area);
    void paintBadge(QPainter& painter, const QRectF& area);
    double timelineSeconds() const;

    Clock* m_clock;
    CompanionState m_state;
    bool m_hiddenFromAccessibility = false;
    bool m_reduceAnimation;
    std::optional<AnimatedArt> m_art;
    double m_speedMultiplier;
    bool m_showsStateOverlay;
    std::unique_ptr<FrameLayerPlayer> m_player;
    // The redraw of the vector ghost and the pulsing badge, at most every 0.05 seconds.
    std::unique_ptr<Clock::Timer> m_redraw;
    std::unique_ptr<Clock::Timer> m_dotsTimer;
    int m_dotsStep = 0;
    // The top-level window whose exposure is followed, and whether it was last reported unexposed.
    QPointer<QWindow> m_watchedWindow;
    bool m_windowUnexposed = false;
    Clock::Instant m_shownAt;
    std::optional<QRectF> m_placementArea;
    QTransform m_placementTransform;
    // Where the last frame was painted (null when none was), and which frame's scaled copy was
    // painted there (-1 when the frame was drawn otherwise).
    QRect m_paintedFrameArea;
    int m_paintedCopy = -1;
    // The art's frames scaled to the pixels they are drawn at (made as each is first shown), and
    // that size.
    std::vector<QImage> m_scaledFrames;
    QSize m_scaledFramesSize;
    // The ground shadow drawn once, and the area it was drawn for (relative to the copy's corner).
    QImage m_shadow;
    QRectF m_shadowArea;
};
