#include "ui/style/SecretField.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/LineEditAccessible.h"
#include "ui/style/UnsaidEvents.h"

#include <QtCore/QScopedValueRollback>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The character the desktop's own password fields give for each one typed.
constexpr QChar bullet(u'\u2022');

// A masked line edit as the desktop sees it: a password field (an editable text with the password
// state) named by its accessible name or its label, whose text and value are bullets. What the
// desktop asks it to do (move the caret, select, write) acts on the field as on any line edit.
class SecretFieldAccessible final : public LineEditAccessible {
public:
    explicit SecretFieldAccessible(QLineEdit* field) : LineEditAccessible(field) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = LineEditAccessible::state();
        state.passwordEdit = true;
        return state;
    }

    // No extents per character, as Qt gives none for a masked field.
    QRect characterRect(int) const override { return {}; }
    // The characters around an offset are single bullets; the bullets are one word, sentence and line
    // (Qt's own search for boundaries does not end in a run of bullets).
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override
    {
        return around(offset, boundary, -1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override
    {
        return around(offset, boundary, 1, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override
    {
        return around(offset, boundary, 0, startOffset, endOffset);
    }

private:
    // What was typed, as bullets; the value and the text read it too.
    QString shownText() const override { return SecretField::bullets(field()->text().size()); }

    // The piece before (`step` -1), at (0) or after (1) `offset` (-1 the end, -2 the caret), or none.
    QString around(int offset, QAccessible::TextBoundaryType boundary, int step, int* startOffset,
                   int* endOffset) const
    {
        const int length = characterCount();
        offset = offset == -2 ? cursorPosition() : offset == -1 ? length : offset;
        *startOffset = *endOffset = -1;
        int start = 0;
        int end = length;
        if (boundary == QAccessible::CharBoundary) {
            start = offset + step;
            end = start + 1;
        } else if (step != 0) {
            return {};
        }
        if (offset < 0 || offset > length || start < 0 || end > length || start >= end)
            return {};
        *startOffset = start;
        *endOffset = end;
        return text(start, end);
    }
};

// A line edit that holds a secret: one whose echo mode hides what is typed, on screen or in part.
QLineEdit* secretField(QObject* object)
{
    auto* field = qobject_cast<QLineEdit*>(object);
    return field && field->echoMode() != QLineEdit::Normal ? field : nullptr;
}

QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    // Asked at the class Qt's own line edit interface is made for, so subclasses that have an
    // interface of their own keep it.
    if (className != u"QLineEdit"_s)
        return nullptr;
    if (QLineEdit* field = secretField(object))
        return new SecretFieldAccessible(field);
    return nullptr;
}

void filter(QAccessibleEvent* event);

// Where the filter hands events on: the update handler that was current before it, else Qt's own
// way to the platform's bridge.
QAccessible::UpdateHandler handOnTo = nullptr;
// The event being handed on, so that one given back to the filter (a handler that passes events to
// the one installed before it) goes to the bridge instead of round again.
QAccessibleEvent* handingOn = nullptr;

void toBridge(QAccessibleEvent* event)
{
    // Qt hands an event to the platform's bridge when no update handler is installed. It has
    // already passed a table's model change to the table, which must not take it twice (the bridge
    // on this desktop makes nothing of it).
    if (event->type() == QAccessible::TableModelChanged)
        return;
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&filter);
}

void handOn(QAccessibleEvent* event)
{
    const QScopedValueRollback handing(handingOn, event);
    if (handOnTo)
        handOnTo(event);
    else
        toBridge(event);
}

// Qt's line edits tell the desktop each text typed, removed or replaced as it is, also in a masked
// field (and a screen reader speaks what it is told was inserted). A secret field's text events go
// on with as many bullets in place of each text; its caret and selection events carry offsets only,
// and go on as they are.
void filter(QAccessibleEvent* event)
{
    if (event == handingOn) {
        toBridge(event);
        return;
    }
    if (AccessibleControls::repeatsWindowActivation(*event) || UnsaidEvents::isUnsaid(*event))
        return;
    QObject* object = event->object();
    if (!object) {
        if (QAccessibleInterface* iface = event->accessibleInterface())
            object = iface->object();
    }
    QLineEdit* field = secretField(object);
    if (!field) {
        handOn(event);
        return;
    }
    if (auto* inserted = dynamic_cast<QAccessibleTextInsertEvent*>(event)) {
        QAccessibleTextInsertEvent masked(field, inserted->changePosition(),
                                          SecretField::bullets(inserted->textInserted().size()));
        masked.setCursorPosition(inserted->cursorPosition());
        handOn(&masked);
    } else if (auto* removed = dynamic_cast<QAccessibleTextRemoveEvent*>(event)) {
        QAccessibleTextRemoveEvent masked(field, removed->changePosition(),
                                          SecretField::bullets(removed->textRemoved().size()));
        masked.setCursorPosition(removed->cursorPosition());
        handOn(&masked);
    } else if (auto* updated = dynamic_cast<QAccessibleTextUpdateEvent*>(event)) {
        QAccessibleTextUpdateEvent masked(field, updated->changePosition(),
                                          SecretField::bullets(updated->textRemoved().size()),
                                          SecretField::bullets(updated->textInserted().size()));
        masked.setCursorPosition(updated->cursorPosition());
        handOn(&masked);
    } else if (dynamic_cast<QAccessibleValueChangeEvent*>(event)) {
        QAccessibleValueChangeEvent masked(field, SecretField::bullets(field->text().size()));
        handOn(&masked);
    } else {
        handOn(event);
    }
}

}  // namespace

SecretField::SecretField(QWidget* parent) : QLineEdit(parent)
{
    installAccessibility();
    setEchoMode(QLineEdit::Password);
    // An interface asked for while the field was still a plain line edit would read as one: it
    // makes way for the secret field's.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(this);
        iface && !dynamic_cast<SecretFieldAccessible*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

QString SecretField::bullets(qsizetype length)
{
    return QString(length, bullet);
}

void SecretField::installAccessibility()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Asked before Qt's own factory for the widgets, which the QApplication installed.
    static const bool factoryInstalled = (QAccessible::installFactory(&makeInterface), true);
    Q_UNUSED(factoryInstalled);
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(&filter);
    if (current != &filter)
        handOnTo = current;
}
