/*
 * Builds the shared widgets of the ledger sheets and wires the table to its data.
 * addLedgerPanelTop fills the caller's layout from the title row down to the table, using the
 * smaller builders here, and hands back the widgets the caller goes on working with. Rows flow
 * from the caller's model through a row filter into the table, while a column fitter attached to
 * the table shares out its width. fitColumnToTexts looks that fitter up, so it has an effect only
 * once the fitter exists. The builders return widgets without a parent; the caller has to place
 * them in a layout, which then gives them an owner.
 */
#include "ui/privacy/SheetLayout.h"

#include <QtCore/QEvent>

#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/LedgerColumns.h"
#include "ui/privacy/LedgerCellDelegate.h"
#include "ui/privacy/LedgerRowFilter.h"
#include "ui/style/DialogWords.h"

#include <QtCore/QEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <QtGui/QAction>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableView>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>

#include <algorithm>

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
        // The colour is read from the palette at each paint, so a palette change needs only a
        // repaint and no stored colour to update.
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
        // A palette set on the label itself overrides the inherited text colour, so the label has
        // to be recoloured when the application's palette changes. Setting it sends the label a
        // PaletteChange, not another ApplicationPaletteChange, so this does not recurse.
        if (event->type() == QEvent::ApplicationPaletteChange)
            recolour();
        return QLabel::event(event);
    }

private:
    void recolour()
    {
        // Starts from the application's palette, not the label's own, whose text colour an earlier
        // call has already replaced.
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
    // The stretch takes the spare width, which pushes the trailing widgets to the end of the row.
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
    // Plain text keeps characters such as < and & literal instead of letting the label detect
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesignTokens::font(style));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QVBoxLayout* footerText(QLabel*& summary, QLabel*& savedTo)
{
    summary = explanation({});
    summary->setObjectName(u"summary"_s);
    // Undoes the wrapping that explanation() turns on, so the summary stays on one line.
    summary->setWordWrap(false);
    savedTo = explanation({});
    savedTo->setObjectName(u"savedTo"_s);
    savedTo->setWordWrap(false);
    savedTo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden explicitly, so showing the dialog does not reveal it; the caller has to show it once
    // it has text.
    savedTo->hide();
    auto* layout = new QVBoxLayout;
    layout->setSpacing(2);
    layout->addWidget(summary);
    layout->addWidget(savedTo);
    return layout;
}

// The view does not take ownership of an item delegate, so the delegate gets the table as its
// parent and is deleted with it.
QTableView* ledgerTable()
{
    auto* table = new QTableView;
    // Each cell's text is shaped once and kept, not again on every paint.
    table->setItemDelegate(new LedgerCellDelegate(table));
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
    // Depends on the font set above: a font 16 pixels high gives rows of 24. A later font change
    // does not adjust the row height by itself.
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(table->font()).height() + 8);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setStretchLastSection(false);
    return table;
}

void fitColumnToTexts(QTableView& table, int column, const QStringList& texts, int maximumWidth)
{
    if (LedgerColumns::Fitter* fitter = LedgerColumns::Fitter::of(table))
        fitter->needRoomFor(column, texts, maximumWidth);
}

LedgerPanelTop addLedgerPanelTop(QDialog& dialog, QVBoxLayout& layout, const QString& title, const QString& name,
                                 const QString& intro, const QString& howTo, QAbstractItemModel& model, int searchRole,
                                 const QList<LedgerColumns::Width>& widths)
{
    LedgerPanelTop top{};
    top.filter = new QLineEdit;
    top.filter->setObjectName(name + u"Filter"_s);
    top.filter->setPlaceholderText(u"Filter"_s);
    // This creates the clear action, so it has to come before the lookup below.
    top.filter->setClearButtonEnabled(true);
    top.filter->setFixedWidth(200);
    top.filter->setAccessibleName(u"Filter"_s);
    // The field's clear button is named by its action.
    if (auto* clear = top.filter->findChild<QAction*>(u"_q_qlineeditclearaction"_s))
        clear->setText(u"Clear filter"_s);
    auto* done = new QPushButton(u"Done"_s);
    done->setObjectName(u"doneButton"_s);
    // Push buttons in a dialog are auto-default, so without this Return in the filter field could
    // press Done and close the panel.
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout.addWidget(titleRow(title, {top.filter, done}));
    // The introduction is read with the panel as it opens, not again each time it comes back to the
    // front (after the export's chooser, say).
    DialogWords::readOnce(dialog);
    layout.addWidget(divider());

    auto* explanationBox = new QWidget;
    auto* explanationLayout = new QVBoxLayout(explanationBox);
    explanationLayout->setContentsMargins(margin, 12, margin, 12);
    explanationLayout->setSpacing(8);
    QLabel* introduction = explanation(intro);
    introduction->setObjectName(name + u"Intro"_s);
    // A wrapped text may be given more height than its lines take; it keeps to the top of it.
    introduction->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanationLayout->addWidget(introduction);
    top.howTo = new DisclosureGroup(u"How to check this yourself"_s, howTo);
    explanationLayout->addWidget(top.howTo);
    // Maximum keeps this box from growing past its size hint, so spare height goes to the table's
    // box, added below with stretch 1.
    explanationBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout.addWidget(explanationBox);
    layout.addWidget(divider());

    // The dialog owns the filter, but setSourceModel does not take ownership of the model. Nothing
    // here connects the filter field to it; that is left to the caller, who gets both back.
    top.filtered = new LedgerRowFilter(searchRole, &dialog);
    top.filtered->setSourceModel(&model);
    top.table = ledgerTable();
    top.table->setObjectName(name + u"Table"_s);
    // From here the table's indexes and selection belong to the filter, so a row has to be mapped
    // to the source before it is used with the caller's model.
    top.table->setModel(top.filtered);
    // A keyboard reaches the rows with Tab, moves through them with the arrows and leaves with Tab
    // again; a screen reader reads the table by its title, each cell with its column's title.
    top.table->setFocusPolicy(Qt::StrongFocus);
    top.table->setTabKeyNavigation(false);
    top.table->setSelectionMode(QAbstractItemView::SingleSelection);
    top.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    top.table->setAccessibleName(title);
    QHeaderView* header = top.table->horizontalHeader();
    header->setMinimumSectionSize(48);
    // Created after the table has its model. The pointer is not kept here, as fitColumnToTexts
    // finds the fitter through the table.
    new LedgerColumns::Fitter(*top.table, widths);

    auto* tableBox = new QWidget;
    auto* tableLayout = new QVBoxLayout(tableBox);
    tableLayout->setContentsMargins(margin, 8, margin, 8);
    tableLayout->addWidget(top.table);
    layout.addWidget(tableBox, 1);
    top.emptyText = explanation({});
    top.emptyText->setObjectName(u"emptyText"_s);
    // As a child of the viewport the text lies over the cells and in no layout, so the caller has
    // to set its geometry, again whenever the viewport's size changes.
    top.emptyText->setParent(top.table->viewport());
    top.emptyText->setAlignment(Qt::AlignCenter);
    // Lets clicks and wheel movements reach the table beneath the text.
    top.emptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
    return top;
}

}  // namespace SheetLayout
