/*
 * Shows the sidebar state held in the settings and lets the button flip it. A click only changes
 * the setting; its chatHistoryOpenChanged signal then leads to refresh(), which updates the
 * button. A change made elsewhere takes the same path, so the row keeps no copy of the state.
 */
#include "ui/shell/TitleBarRow.h"

#include "app/SettingsStore.h"
#include "ui/shell/WindowDragHandle.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolButton.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr double toggleSide = 22;
constexpr double toggleSymbolPoints = 13;
constexpr double toggleHoverScale = 1.09;
constexpr int trailingInset = 10;

}  // namespace

TitleBarRow::TitleBarRow(SettingsStore& settings, int height, int leadingInset, QWidget* parent)
    : QWidget(parent), m_settings(&settings), m_handle(new WindowDragHandle(this)),
      m_toggle(new SymbolButton(u"sidebar.left"_s, toggleSide, toggleSymbolPoints, this))
{
    setObjectName(u"titleBarRow"_s);
    setFixedHeight(height);
    // Below the toggle, so that clicks on the button reach it and the handle gets the rest of the
    // row.
    m_handle->lower();
    m_toggle->setObjectName(u"sidebarToggle"_s);
    m_toggle->setWeight(SymbolImages::Weight::medium);
    m_toggle->setHoverScale(toggleHoverScale);
    connect(m_toggle, &SymbolButton::clicked, this, &TitleBarRow::toggleSidebar);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(leadingInset, 0, trailingInset, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    connect(&settings, &SettingsStore::chatHistoryOpenChanged, this, &TitleBarRow::refresh);
    // The signal reports later changes only, so the starting state is applied here.
    refresh();
}

int TitleBarRow::heightFor(int topInset) { return topInset > 0 ? topInset : DesignTokens::titleRowHeight; }

// With heightFor(), a band of 40 gives a height of 40 and an inset of 78; a band of 0 gives
// titleRowHeight and 12.
int TitleBarRow::leadingInsetFor(int topInset) { return topInset > 0 ? 78 : 12; }

void TitleBarRow::toggleSidebar()
{
    // The pointer turns null when the settings are destroyed before the row; a click then does
    // nothing.
    if (SettingsStore* settings = m_settings.data())
        settings->setChatHistoryOpen(!settings->chatHistoryOpen());
}

void TitleBarRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The handle is not in the layout, so its size has to follow the row by hand.
    m_handle->setGeometry(rect());
}

void TitleBarRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The accent colour follows the appearance.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

// Without settings the sidebar counts as closed. An open sidebar tints the toggle with the accent
// colour; a closed one passes no colour.
void TitleBarRow::refresh()
{
    const SettingsStore* settings = m_settings.data();
    const bool open = settings && settings->chatHistoryOpen();
    m_toggle->setColour(open ? std::optional<QColor>(DesignTokens::accent(palette())) : std::nullopt);
    m_toggle->setToolTip(open ? u"Hide Sidebar (Ctrl+Shift+S)"_s : u"Show Sidebar (Ctrl+Shift+S)"_s);
    m_toggle->setAccessibleName(open ? u"Hide Sidebar"_s : u"Show Sidebar"_s);
    // The tooltip would be read as the description after the name, repeating it; only the shortcut is new.
    m_toggle->setAccessibleDescription(u"Ctrl+Shift+S"_s);
}
