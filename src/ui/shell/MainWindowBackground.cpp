/*
 * Shows either a flat window colour or a backdrop view that fills the widget. Both constructors
 * start plain, and setGallery is the one place that makes or deletes the view. The animation and
 * selection setters store their value first and pass it on when a view exists, so a view made
 * later starts with the latest ones.
 */
#include "ui/shell/MainWindowBackground.h"

#include "ui/shell/BackdropView.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

namespace {

// The frosted layer over the picture.
constexpr double materialOpacity = 0.35;

}  // namespace

MainWindowBackground::MainWindowBackground(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindowBackground"));
}

MainWindowBackground::MainWindowBackground(BackdropLibrary& library, Clock& clock, bool gallery, bool reduceAnimation,
                                           const QString& selection, QWidget* parent)
    : QWidget(parent), m_library(&library), m_clock(&clock), m_reduceAnimation(reduceAnimation),
      m_selection(selection)
{
    setObjectName(QStringLiteral("mainWindowBackground"));
    setGallery(gallery);
}

void MainWindowBackground::setGallery(bool gallery)
{
    // Without a library and a clock, as after the first constructor, the request falls back to
    // plain.
    gallery = gallery && m_library && m_clock;
    if (gallery == m_gallery)
        return;
    m_gallery = gallery;
    if (gallery) {
        m_backdrop = new BackdropView(*m_library, *m_clock, m_reduceAnimation, m_selection, this);
        m_backdrop->setFrostOpacity(materialOpacity);
        // A resize event comes only with a later size change, so the new view takes the current
        // size here.
        m_backdrop->setGeometry(rect());
        m_backdrop->show();
    } else {
        // The QPointer clears itself on deletion, so the setters and resizeEvent then skip the
        // view.
        delete m_backdrop.data();
    }
    update();
}

void MainWindowBackground::setReduceAnimation(bool reduce)
{
    m_reduceAnimation = reduce;
    if (BackdropView* backdrop = m_backdrop.data())
        backdrop->setReduceAnimation(reduce);
}

void MainWindowBackground::setSelection(const QString& selection)
{
    m_selection = selection;
    if (BackdropView* backdrop = m_backdrop.data())
        backdrop->setSelection(selection);
}

void MainWindowBackground::paintEvent(QPaintEvent*)
{
    if (m_gallery)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), DesignTokens::windowColor(palette()));
}

void MainWindowBackground::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (BackdropView* backdrop = m_backdrop.data())
        backdrop->setGeometry(rect());
}
