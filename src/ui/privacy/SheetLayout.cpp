#include "ui/privacy/SheetLayout.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableView>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

// A frame that draws itself as one line of the hairline colour of its current palette.
class Rule final : public QFrame {
public:
    Rule()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), DesignTokens::hairline(palette()));
    }
};

// A wrapping label in the secondary colour that follows the application's palette.
class SecondaryLabel final : public QLabel {
public:
    explicit SecondaryLabel(const QString& text) : QLabel(text) { recolour(); }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange)
            recolour();
        return QLabel::event(event);
    }

private:
    void recolour()
    {
        QPalette colours = QGuiApplication::palette();
        colours.setColor(QPalette::WindowText, DesignTokens::secondary(colours));
        setPalette(colours);
    }
};

}  // namespace

namespace SheetLayout {

QWidget* titleRow(const QString& title, const QList<QWidget*>& trailing)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);
    auto* label = new QLabel(title);
    label->setObjectName(u"sheetTitle"_s);
    QFont font = DesignTokens::font(DesignTokens::TextStyle::title2);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    for (QWidget* widget : trailing)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    return row;
}

QFrame* divider() { return new Rule; }

QLabel* explanation(const QString& text, DesignTokens::TextStyle style)
{
    auto* label = new SecondaryLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesignTokens::font(style));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QTableView* ledgerTable()
{
    auto* table = new QTableView;
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(table->font()).height() + 8);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setStretchLastSection(false);
    return table;
}

}  // namespace SheetLayout
