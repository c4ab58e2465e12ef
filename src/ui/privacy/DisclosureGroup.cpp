/*
 * Shows a title button that opens and closes a block of explanatory text beneath it. The button's
 * checked state is the only record of whether the group is open. A click and setExpanded() both
 * change that state, and the toggled signal then updates the arrow and the text together.
 */
#include "ui/privacy/DisclosureGroup.h"

#include "ui/privacy/SheetLayout.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

DisclosureGroup::DisclosureGroup(const QString& title, const QString& text, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_toggle = new QToolButton;
    // Made a disclosure before its text is set: a change of text is announced, which makes its
    // accessible interface once and for good.
    AccessibleControls::makeDisclosure(*m_toggle);
    m_toggle->setObjectName(u"disclosureToggle"_s);
    m_toggle->setText(title);
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_toggle->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);

    m_text = SheetLayout::explanation(text);
    m_text->setObjectName(u"disclosureText"_s);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setContentsMargins(18, 0, 0, 0);
    // Set by hand to match the unchecked button and its right arrow, since toggled fires only on a
    // change.
    m_text->setVisible(false);
    layout->addWidget(m_text);

    connect(m_toggle, &QToolButton::toggled, this, [this](bool open) {
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_text->setVisible(open);
    });
}

bool DisclosureGroup::isExpanded() const { return m_toggle->isChecked(); }

// Asking for the current state emits no signal and changes nothing. From closed, true checks the
// button, which turns the arrow down and shows the text before this returns.
void DisclosureGroup::setExpanded(bool expanded) { m_toggle->setChecked(expanded); }
