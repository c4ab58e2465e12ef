#include "ui/style/ElidedComboBox.h"

#include "ui/style/OutsideText.h"

#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>

#include <algorithm>

ElidedComboBox::ElidedComboBox(int characters, QWidget* parent) : QComboBox(parent)
{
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
        int widest = 0;
        const int rows = count();
        for (int row = 0; row < rows; ++row)
            widest = std::max(widest, metrics.horizontalAdvance(itemText(row)));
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
