/*
 * Turns mouse, keyboard and accessibility input into one pair of signals, pressBegan and
 * pressEnded, and paints the microphone to match. The pointer and the keys share m_pressed, so one
 * press is under way at a time, and m_keyPress records which of the two holds it, so the other
 * cannot end it. Mouse release, key release and loss of focus all finish through endPress(). The
 * recording state is separate: the owner sets it with setRecording(), and a press never changes it
 * here.
 */
#include "ui/chat/ComposerVoiceButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QAccessible>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>

using namespace Qt::StringLiterals;

namespace {

// What assistive technology reads of the voice control: a push button whose press action is a
// click (a press that ends at once), which starts or stops a recording as a short click does.
class VoiceButtonAccessible final : public QAccessibleWidget {
public:
    explicit VoiceButtonAccessible(ComposerVoiceButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override
    {
        auto* button = static_cast<ComposerVoiceButton*>(widget());
        // The signals below are emitted directly, past the event delivery that keeps input from a
        // disabled widget, so the enabled state has to be checked here.
        if (name != pressAction() || !button->isEnabled())
            return;
        // Both signals go out back to back and m_pressed stays untouched, so the listener sees a
        // press of almost no length.
        Q_EMIT button->pressBegan();
        Q_EMIT button->pressEnded();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = static_cast<const ComposerVoiceButton*>(object())->isRecording();
        return state;
    }
};

// Qt asks installed factories by class name; null means this one does not serve the object and
// lets others answer. The name check is what makes the static_casts to ComposerVoiceButton valid.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ComposerVoiceButton") && object && object->isWidgetType())
        return new VoiceButtonAccessible(static_cast<ComposerVoiceButton*>(object));
    return nullptr;
}

void installAccessibleFactory()
{
    // The static's initialiser runs once per process, however many buttons are constructed.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

ComposerVoiceButton::ComposerVoiceButton(QWidget* parent) : QWidget(parent)
{
    installAccessibleFactory();
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(u"Click to record, click again to stop, or hold to talk"_s);
    setAccessibleName(u"Record voice"_s);
    setAccessibleDescription(u"Click to start recording and click again to stop, or press and hold to talk"_s);
}

void ComposerVoiceButton::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    update();
    // A screen reader hears that the button is now pressed, or no longer.
    QAccessible::State changed;
    // The flag names which state changed, not its new value; the value comes from state(), so
    // m_recording must be set before the event is sent.
    changed.pressed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QColor ComposerVoiceButton::recordingRed(const QPalette& palette)
{
    return DesignTokens::windowColor(palette).lightnessF() < 0.5 ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
}

void ComposerVoiceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = m_recording ? recordingRed(palette()) : DesignTokens::secondary(palette());
    if (m_pressed)
        colour = DesignTokens::withOpacity(colour, 0.7);
    constexpr double glyph = 15;
    // Centres the glyph: 28 / 2 - 15 / 2 = 6.5, so it spans 6.5 to 21.5 both ways.
    const QRectF box(side / 2.0 - glyph / 2, side / 2.0 - glyph / 2, glyph, glyph);
    SymbolImages::paint(painter, box, m_recording ? u"mic.fill"_s : u"mic"_s, colour, SymbolImages::Weight::medium);
    // The ring of the composer's other symbol buttons.
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(palette()), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void ComposerVoiceButton::mousePressEvent(QMouseEvent* event)
{
    // A left press while a key already holds the button is passed on, so pressBegan is not emitted
    // twice for one press.
    if (event->button() != Qt::LeftButton || m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_keyPress = false;
    update();
    Q_EMIT pressBegan();
}

void ComposerVoiceButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed || m_keyPress) {
        event->ignore();
        return;
    }
    endPress();
}

bool ComposerVoiceButton::isPressKey(const QKeyEvent& event)
{
    // Keypad Enter arrives with KeypadModifier set, so that one is masked out; Shift, Ctrl and the
    // like still disqualify the key.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return modifiers == Qt::NoModifier
           && (event.key() == Qt::Key_Space || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

void ComposerVoiceButton::keyPressEvent(QKeyEvent* event)
{
    if (!isPressKey(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A held key repeats its press; the press began with the first.
    if (!event->isAutoRepeat() && !m_pressed) {
        // The flags are set before the signal, so if a listener moves the focus away during
        // pressBegan, focusOutEvent() finds the press and ends it.
        m_pressed = true;
        m_keyPress = true;
        update();
        Q_EMIT pressBegan();
    }
}

void ComposerVoiceButton::keyReleaseEvent(QKeyEvent* event)
{
    if (!isPressKey(*event)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!event->isAutoRepeat() && m_pressed && m_keyPress)
        endPress();
}

void ComposerVoiceButton::focusInEvent(QFocusEvent* event)
{
    // Focus given by other means, such as a setFocus() call with another reason, shows no ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                      || event->reason() == Qt::ShortcutFocusReason;
    QWidget::focusInEvent(event);
    update();
}

void ComposerVoiceButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    // A key held when the focus left is released elsewhere: the press ends here, so the recording
    // it holds does not run on.
    if (m_pressed && m_keyPress)
        endPress();
    QWidget::focusOutEvent(event);
    update();
}

// Clears the flags before emitting, so a listener that takes the focus away during pressEnded does
// not make focusOutEvent() end the same press again.
void ComposerVoiceButton::endPress()
{
    m_pressed = false;
    m_keyPress = false;
    update();
    Q_EMIT pressEnded();
}
