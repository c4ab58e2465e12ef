/*
 * Lists the abilities in the tool catalogue with whether each can run now and, if not, why.
 * refresh drives it: it takes fresh Row values from currentRows, compares them with those on
 * display and, if they differ, throws the row widgets away and has rowWidget build new ones. The
 * section connects to no signals that would refresh it, so its owner has to call refresh when a
 * setting, a permission or the request route changes.
 */
#include "ui/settings/AbilityListSection.h"

#include "agent/ToolRegistry.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/FocusRing.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/OutsideText.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

using Colour = std::function<QColor(const QPalette&)>;

// The unused palette is there to fit Colour.
QColor warningColour(const QPalette&) { return DesignTokens::warning(); }

// A symbol in the colour `colour` makes of `view`'s palette, drawn again when the appearance changes.
QLabel* symbolLabel(const QString& symbol, Colour colour, const QWidget& view)
{
    auto* label = new QLabel;
    PaletteFollow::onChange(*label, [label, symbol, colour = std::move(colour), &view] {
        label->setPixmap(SymbolImages::pixmap(symbol, 12, colour(view.palette()), view.devicePixelRatioF()));
    });
    label->setFixedSize(14, 14);
    return label;
}

}  // namespace

// Used both for the note above the list and for the detail of each row, so the two cannot drift
// apart; the string is built once, on first use.
QString AbilityListSection::privateCloudToolsNote()
{
    static const QString note =
        u"A Private cloud turn is offered no tools at all, so none of these run while that mode is on. Switch to "
        u"Local at the top of the sidebar to use them."_s;
    return note;
}

AbilityListSection::AbilityListSection(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"abilityList"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(u"What it can do right now"_s);
    layout->addWidget(section);

    m_noteRow = new QWidget;
    auto* note = new QHBoxLayout(m_noteRow);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    note->addWidget(symbolLabel(u"lock.fill"_s, warningColour, *this), 0, Qt::AlignTop);
    m_privateCloudNote = SettingsSection::caption(privateCloudToolsNote(), true);
    m_privateCloudNote->setObjectName(u"privateCloudToolsNote"_s);
    note->addWidget(m_privateCloudNote, 1);
    section->addRow(m_noteRow);

    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    section->addRow(rows);
    // Comes last because refresh needs m_noteRow and m_rowsLayout.
    refresh();
}

// The router is asked at each call and the answer is not kept, so note and rows follow the mode in
// force at that refresh.
bool AbilityListSection::toolsCanRunHere() const
{
    return !m_viewModel.appState().router().usesPrivateCloud();
}

QList<AbilityListSection::Row> AbilityListSection::currentRows() const
{
    const ToolRegistry& tools = m_viewModel.appState().tools();
    const bool canRun = toolsCanRunHere();
    QList<Row> rows;
    for (const AITool& tool : ToolRegistry::catalogue()) {
        // In private cloud mode the note stands in for each tool's own hint, so every row is not
        // ready and carries the same detail.
        const std::optional<QString> hint = canRun ? tools.relaunchHint(tool) : privateCloudToolsNote();
        Row row;
        row.name = tool.name;
        row.displayName = tool.displayName;
        // A tool that is available but has a relaunch hint is still listed as not ready, and the
        // hint is its detail. Without a hint the detail is the reason the tool is unavailable, or
        // else its description.
        row.ready = canRun && tools.isAvailable(tool) && !hint;
        row.detail = hint ? *hint : tools.unavailableReason(tool).value_or(tool.userDescription);
        row.asksFirst = tool.risk.needsUserApproval();
        rows.append(row);
    }
    return rows;
}

void AbilityListSection::refresh()
{
    m_noteRow->setVisible(!toolsCanRunHere());
    QList<Row> rows = currentRows();
    // Rebuilding destroys the rows and any keyboard focus on them, so an unchanged list is left
    // alone. It also keeps repeated calls cheap, as when AbilitiesSettingsView::syncSwitches
    // refreshes twice.
    if (rows == m_rows && m_rowsLayout->count() == rows.size())
        return;
    m_rows = std::move(rows);
    // Deleting a layout item leaves its widget alive, so both are deleted; takeAt returns null
    // once the layout is empty. The widgets go at once, not through deleteLater, so refresh must
    // not be called from a row's own event handler.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Row& row : std::as_const(m_rows))
        m_rowsLayout->addWidget(rowWidget(row));
}

namespace {

// A row of the list: a line the keyboard stops on, read as the ability's name, whether it is ready,
// whether it asks first and what it does (all as its name: a screen reader on this desktop reads no
// description of a line of text); it shows a ring while it has the keyboard.
class AbilityRow final : public QWidget {
public:
    AbilityRow()
    {
        AccessibleControls::setRole(*this, QAccessible::StaticText);
        // Tab stops on the row, but a mouse click does not focus it.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The ring is painted over the base drawing; the focus handlers below ask for a repaint so
        // that it comes and goes with the keyboard.
        QWidget::paintEvent(event);
        FocusRing::paintIfFocused(*this);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
};

}  // namespace

QWidget* AbilityListSection::rowWidget(const Row& row)
{
    auto* widget = new AbilityRow;
    widget->setObjectName(u"ability-"_s + row.name);
    // For a ready tool that asks first, the parts are its name, "Ready", "asks first" and the
    // detail; for one that does not ask, the third is an empty string.
    widget->setAccessibleName(SettingsSection::sentences({row.displayName, row.ready ? u"Ready"_s : u"Not available"_s,
                                                         row.asksFirst ? u"asks first"_s : QString(), row.detail}));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* symbol = symbolLabel(row.ready ? u"checkmark.circle.fill"_s : u"circle.dashed"_s,
                               row.ready ? Colour(DesignTokens::success) : Colour(DesignTokens::tertiary), *this);
    symbol->setObjectName(row.ready ? u"abilityReady"_s : u"abilityNotReady"_s);
    symbol->setAccessibleName(row.ready ? u"Ready"_s : u"Not available"_s);
    symbol->setContentsMargins(0, 1, 0, 0);
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(5);
    // Names and details may come from outside (the desktop's Shortcuts): shown as they are.
    auto* name = OutsideText::label(row.displayName);
    name->setObjectName(u"abilityName"_s);
    QFont nameFont = DesignTokens::font(DesignTokens::TextStyle::caption);
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    nameLine->addWidget(name);
    if (row.asksFirst) {
        auto* badge = new QLabel(u"asks first"_s);
        badge->setObjectName(u"asksFirst"_s);
        badge->setFont(DesignTokens::systemFont(9));
        badge->setContentsMargins(4, 1, 4, 1);
        // A widget under a style sheet keeps the palette it had when the sheet was applied: the
        // sheet names both colours and is applied afresh from the row at each change of appearance.
        PaletteFollow::onChange(*widget, [badge, this] {
            badge->setStyleSheet({});
            badge->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 6px; }"_s.arg(
                PaletteFollow::sheetColour(DesignTokens::strongFill(palette())),
                PaletteFollow::sheetColour(DesignTokens::primary(palette()))));
        });
        nameLine->addWidget(badge, 0, Qt::AlignVCenter);
    }
    nameLine->addStretch(1);
    lines->addLayout(nameLine);

    auto* detail = OutsideText::label(row.detail);
    detail->setObjectName(u"abilityDetail"_s);
    detail->setWordWrap(true);
    QFont detailFont = DesignTokens::font(DesignTokens::TextStyle::caption);
    // One point below the caption size, so 11 would become 10. pointSizeF returns -1 for a font
    // sized in pixels, so the caption font has to be sized in points.
    detailFont.setPointSizeF(detailFont.pointSizeF() - 1);
    detail->setFont(detailFont);
    PaletteFollow::setColour(*detail, DesignTokens::secondary);
    lines->addWidget(detail);
    // Only here do the labels get the row as their parent: the nested layouts belong to no widget
    // until they join the row's layout.
    layout->addLayout(lines, 1);
    return widget;
}
