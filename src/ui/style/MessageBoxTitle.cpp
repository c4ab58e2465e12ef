#include "ui/style/MessageBoxTitle.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMessageBox>

#include <algorithm>

namespace MessageBoxTitle {
namespace {

// The window manager's icon, its minimise, maximise and close buttons and the bar's margins.
constexpr int titleBarControls = 150;

}  // namespace

int widthFor(const QMessageBox& box)
{
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + titleBarControls;
    const QScreen* screen = box.screen();
    const int most = screen ? screen->availableGeometry().width() * 4 / 5 : wanted;
    return std::min(wanted, most);
}

void keepWhole(QMessageBox& box, int atLeast)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    // The width is for the whole box; its content sits inside the layout's margins.
    const QMargins margins = grid->contentsMargins();
    const int width = std::max(widthFor(box), atLeast) - margins.left() - margins.right();
    if (width <= 0)
        return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace MessageBoxTitle
