#include "ui/style/ElidedComboBox.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>

#include <QtWidgets/QProxyStyle>

#include <algorithm>
#include <vector>

namespace {

// The application's style, except that the list opens below the box rather than over it: the style
// that places the list over the box measures every entry each time it opens, which takes a frame and
// more for thousands of voices.
class ListBelowStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The entries measured for the open list's width: the longest by their number of characters (a
// name's width follows its length closely; measuring thousands each time would not be quick).
constexpr std::size_t measuredEntries = 64;

}  // namespace

ElidedComboBox::ElidedComboBox(int characters, QWidget* parent) : QComboBox(parent)
{
    // Named by its label for a screen reader, not by the entry it shows.
    AccessibleControls::install();
    auto* listBelow = new ListBelowStyle;
    listBelow->setParent(this);
    setStyle(listBelow);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(characters);
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setUniformItemSizes(true);
    view()->setTextElideMode(Qt::ElideRight);
    watchModel();
    connect(this, &QComboBox::currentIndexChanged, this, &ElidedComboBox::updateToolTip);
}

QRect ElidedComboBox::textField() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (!option.currentIcon.isNull())
        field.setLeft(field.left() + option.iconSize.width() + 4);
    return field.adjusted(1, 0, -1, 0);
}

bool ElidedComboBox::isElided() const
{
    return fontMetrics().horizontalAdvance(currentText()) > textField().width();
}

void ElidedComboBox::updateToolTip()
{
    setToolTip(isElided() ? OutsideText::toolTip(currentText()) : QString());
}

void ElidedComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void ElidedComboBox::setModel(QAbstractItemModel* model)
{
    QComboBox::setModel(model);
    watchModel();
}

void ElidedComboBox::watchModel()
{
    forgetWidth();
    QAbstractItemModel* current = model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(current, signal, this, &ElidedComboBox::forgetWidth, Qt::UniqueConnection);
    connect(current, &QAbstractItemModel::modelReset, this, &ElidedComboBox::forgetWidth, Qt::UniqueConnection);
    connect(current, &QAbstractItemModel::dataChanged, this, &ElidedComboBox::forgetWidth, Qt::UniqueConnection);
}

int ElidedComboBox::wholeNamesWidth() const
{
    if (m_wholeNamesWidth < 0) {
        const QFontMetrics metrics = view()->fontMetrics();
        std::vector<std::pair<qsizetype, int>> lengths;
        const int rows = count();
        lengths.reserve(std::size_t(rows));
        for (int row = 0; row < rows; ++row)
            lengths.emplace_back(itemText(row).size(), row);
        const std::size_t measured = std::min(lengths.size(), measuredEntries);
        std::partial_sort(lengths.begin(), lengths.begin() + std::ptrdiff_t(measured), lengths.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        int widest = 0;
        for (std::size_t i = 0; i < measured; ++i)
            widest = std::max(widest, metrics.horizontalAdvance(itemText(lengths[i].second)));
        // The list's own margins, the item's padding and a scroll bar.
        const int chrome = 2 * view()->frameWidth() + 4 * metrics.averageCharWidth()
                           + view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view());
        m_wholeNamesWidth = widest + chrome;
    }
    return m_wholeNamesWidth;
}

void ElidedComboBox::showPopup()
{
    int wanted = std::max(width(), wholeNamesWidth());
    if (const QScreen* shown = screen())
        wanted = std::min(wanted, shown->availableGeometry().width());
    view()->setMinimumWidth(wanted);
    QComboBox::showPopup();
}

void ElidedComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText =
        option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, std::max(0, textField().width()));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        forgetWidth();
    QComboBox::changeEvent(event);
}
