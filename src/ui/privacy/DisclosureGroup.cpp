#include "ui/privacy/DisclosureGroup.h"

#include "ui/privacy/SheetLayout.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The header is read as a push button named by the title, whose value is "Expanded" or
// "Collapsed" and whose press opens or closes the group, rather than as a check box.
constexpr char disclosureHeaderProperty[] = "disclosureHeader";

class DisclosureHeaderAccessible final : public QAccessibleWidget {
public:
    explicit DisclosureHeaderAccessible(QToolButton* header) : QAccessibleWidget(header, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return header()->text();
        case QAccessible::Value:
            return header()->isChecked() ? u"Expanded"_s : u"Collapsed"_s;
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = header()->isChecked();
        state.collapsed = !header()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && header()->isEnabled())
            header()->click();
    }

private:
    QToolButton* header() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* disclosureHeaderFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QToolButton") && object && object->property(disclosureHeaderProperty).toBool())
        return new DisclosureHeaderAccessible(static_cast<QToolButton*>(object));
    return nullptr;
}

}  // namespace

DisclosureGroup::DisclosureGroup(const QString& title, const QString& text, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    static const bool factoryInstalled = [] {
        QAccessible::installFactory(disclosureHeaderFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_toggle = new QToolButton;
    // Marked before its text is set: a change of text is announced, which makes its accessible
    // interface once and for good.
    m_toggle->setProperty(disclosureHeaderProperty, true);
    m_toggle->setObjectName(u"disclosureToggle"_s);
    m_toggle->setText(title);
    m_toggle->setCheckable(true);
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
    m_text->setVisible(false);
    layout->addWidget(m_text);

    connect(m_toggle, &QToolButton::toggled, this, [this](bool open) {
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_text->setVisible(open);
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(m_toggle, changed);
        QAccessible::updateAccessibility(&event);
    });
}

bool DisclosureGroup::isExpanded() const { return m_toggle->isChecked(); }

void DisclosureGroup::setExpanded(bool expanded) { m_toggle->setChecked(expanded); }
