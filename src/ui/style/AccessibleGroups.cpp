/*
 * Builds the accessible interfaces that tell a screen reader which text belongs to which control
 * or group. nameGroup and tieText leave dynamic properties on the widgets, and the two interface
 * classes read them back at each query, so a tie made or cleared after an interface exists still
 * counts. A text reports what it labels: its buddy, else the widget it was tied to, else the
 * nearest named group around it. A group inside a named group drops its own name when it would
 * only repeat the outer one.
 */
#include "ui/style/AccessibleGroups.h"

#include "ui/style/AccessibleControls.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>

namespace {

constexpr const char* groupProperty = "lumaretNamedGroup";
constexpr const char* explainsProperty = "lumaretExplains";

QWidget* enclosingGroup(const QWidget& widget);

// A label's text as a screen reader is to read it: plain, without the marker of its shortcut letter.
QString plainText(const QLabel& label)
{
    QString text = label.text();
    // The markup is resolved before the ampersands are stripped: done the other way round, an
    // entity such as "&amp;" would lose its first character and be read as "amp;".
    if (label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    if (label.buddy() && label.textFormat() != Qt::PlainText) {
        QString stripped;
        // Each ampersand is dropped and the character after it kept unexamined, so "Text &size"
        // gives "Text size" and "A && B" gives "A & B". An ampersand at the very end has nothing
        // to mark and stays.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == u'&' && i + 1 < text.size())
                ++i;
            stripped += text.at(i);
        }
        text = stripped;
    }
    return text;
}

class TextAccessible final : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit TextAccessible(QWidget* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QAccessible::Role role() const override
    {
        // Worked out at each call, since a label can be given a picture or a movie after its
        // interface was made.
        if (const QLabel* shown = label()) {
            if (!shown->pixmap().isNull() || !shown->picture().isNull())
                return QAccessible::Graphic;
            if (shown->movie())
                return QAccessible::Animation;
        }
        return QAccessible::StaticText;
    }

    QString text(QAccessible::Text kind) const override
    {
        // A name set on the widget wins over the label's text; a widget that is no QLabel falls
        // through to Qt's answer.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const QLabel* shown = label())
                return plainText(*shown);
        }
        return QAccessibleWidget::text(kind);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Offered only while the role is Graphic, so a label showing words is not taken for an
        // image.
        if (type == QAccessible::ImageInterface && role() == QAccessible::Graphic)
            return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString imageDescription() const override { return widget()->toolTip(); }
    QSize imageSize() const override
    {
        const QLabel* shown = label();
        // In device-independent pixels: a 200 by 100 pixmap with a ratio of 2 gives 100 by 50.
        return shown ? shown->pixmap().deviceIndependentSize().toSize() : QSize();
    }
    QPoint imagePosition() const override
    {
        const QLabel* shown = label();
        return shown && !shown->pixmap().isNull() ? shown->mapToGlobal(QPoint(0, 0)) : QPoint();
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override
    {
        auto found = QAccessibleWidget::relations(match);
        // A caller that asks for other relations only gets Qt's list unchanged.
        if (!(match & QAccessible::Labelled))
            return found;
        // What the text labels (a label's buddy) or explains, else the named group it is shown in.
        const QLabel* shown = label();
        // A property that is unset, cleared or holds null casts to null here, which leads on to
        // the enclosing group.
        QWidget* to = shown && shown->buddy() ? shown->buddy()
                                              : qobject_cast<QWidget*>(widget()->property(explainsProperty).value<QObject*>());
        if (!to)
            to = enclosingGroup(*widget());
        if (to) {
            if (QAccessibleInterface* target = QAccessible::queryAccessibleInterface(to))
                found.append({target, QAccessible::Labelled});
        }
        return found;
    }

private:
    const QLabel* label() const { return qobject_cast<const QLabel*>(widget()); }
};

// The named group around `widget`, if any.
QWidget* enclosingGroup(const QWidget& widget)
{
    // Starts at the parent, so a named group is never its own enclosing group, and the nearest one
    // wins when groups nest.
    for (QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (up->property(groupProperty).toBool())
            return up;
    }
    return nullptr;
}

class GroupAccessible final : public QAccessibleWidget {
public:
    explicit GroupAccessible(QWidget* group) : QAccessibleWidget(group, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && namedAsEnclosing())
            return {};
        return QAccessibleWidget::text(kind);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override
    {
        // With the name left out, the label relation goes too, or the same words could still reach
        // the reader through it.
        if (namedAsEnclosing())
            match &= ~QAccessible::Relation(QAccessible::Label);
        return QAccessibleWidget::relations(match);
    }

private:
    bool namedAsEnclosing() const
    {
        // A group named through nameGroup keeps its name even when an outer group has the same
        // one.
        if (widget()->property(groupProperty).toBool())
            return false;
        const QWidget* around = enclosingGroup(*widget());
        // The base class is called by name: the override of text() calls this method, so a virtual
        // call would recurse without end.
        return around && QAccessibleWidget::text(QAccessible::Name) == around->accessibleName();
    }
};

}  // namespace

namespace AccessibleGroups {

void nameGroup(QWidget& group, const QString& name)
{
    // The role comes before the name, because setting the name can already bring the interface
    // into being.
    AccessibleControls::setRole(group, QAccessible::Grouping);
    group.setProperty(groupProperty, true);
    group.setAccessibleName(name);
}

void tieText(QWidget& text, QWidget* explains)
{
    text.setProperty(explainsProperty, QVariant::fromValue(static_cast<QObject*>(explains)));
    // A control that goes first leaves the text tied to its group.
    if (explains) {
        // The property holds a bare pointer, so it is emptied when the control is destroyed. With
        // the text as context object the connection ends with the text, and the captured reference
        // does not outlive it.
        QObject::connect(explains, &QObject::destroyed, &text,
                         [&text] { text.setProperty(explainsProperty, QVariant()); });
    }
}

// Each call allocates a new interface and keeps no pointer to it, so ownership passes to the
// caller.
QAccessibleInterface* textInterface(QWidget& text) { return new TextAccessible(&text); }

QAccessibleInterface* groupInterface(QWidget& group) { return new GroupAccessible(&group); }

}  // namespace AccessibleGroups
