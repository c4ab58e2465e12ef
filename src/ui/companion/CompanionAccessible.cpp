/*
 * Chooses by class name what Qt's accessibility layer is told about the companion's views. The
 * factory turns a matching name into a Kind, and the overrides below answer from that Kind: the
 * greeting is reported invisible, and greeting and bubble keep their children out of reach.
 */
#include "ui/companion/CompanionAccessible.h"

#include "ui/companion/CompanionAnimationView.h"

using namespace Qt::StringLiterals;

void CompanionAccessible::install()
{
    // A function-local static is initialised once, so the factory is registered a single time
    // however many views call this.
    static const bool installed = (QAccessible::installFactory(&CompanionAccessible::make), true);
    Q_UNUSED(installed);
}

QAccessibleInterface* CompanionAccessible::make(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == "CompanionAnimationView"_L1)
        return new CompanionAccessible(widget, Kind::companion);
    if (className == "CompanionGreetingView"_L1)
        return new CompanionAccessible(widget, Kind::greeting);
    if (className == "CompanionSpeechBubble"_L1)
        return new CompanionAccessible(widget, Kind::bubble);
    // A null answer tells Qt that this factory does not handle the name, so that other factories
    // can.
    return nullptr;
}

CompanionAccessible::CompanionAccessible(QWidget* widget, Kind kind)
    : QAccessibleWidget(widget, kind == Kind::bubble ? QAccessible::StaticText : QAccessible::Graphic), m_kind(kind)
{
}

QAccessible::State CompanionAccessible::state() const
{
    QAccessible::State made = QAccessibleWidget::state();
    switch (m_kind) {
    case Kind::companion:
        // The cast holds because make() gives this kind to widgets that Qt names as
        // CompanionAnimationView and to nothing else.
        if (static_cast<const CompanionAnimationView*>(widget())->isHiddenFromAccessibility())
            made.invisible = true;
        break;
    case Kind::greeting:
        made.invisible = true;
        break;
    case Kind::bubble:
        break;
    }
    return made;
}

// The greeting's companion is decoration, and the bubble's label would read its message a second
// time: neither is reached.
int CompanionAccessible::childCount() const { return m_kind == Kind::companion ? QAccessibleWidget::childCount() : 0; }

QAccessibleInterface* CompanionAccessible::child(int index) const
{
    return m_kind == Kind::companion ? QAccessibleWidget::child(index) : nullptr;
}

int CompanionAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return m_kind == Kind::companion ? QAccessibleWidget::indexOfChild(child) : -1;
}
