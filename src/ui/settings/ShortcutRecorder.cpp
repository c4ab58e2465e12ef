#include "ui/settings/ShortcutRecorder.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>

using namespace Qt::StringLiterals;

namespace {

// The modifiers that make a combination; the keypad flag and the like do not count.
constexpr Qt::KeyboardModifiers combinationModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
           || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QComboBox(parent)
{
    for (ShortcutPreset preset : allShortcutPresets)
        addItem(label(preset), toRaw(preset));
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(allShortcutPresets.size()))
            Q_EMIT presetChosen(allShortcutPresets[std::size_t(index)]);
    });
}

std::optional<ShortcutPreset> ShortcutRecorder::presetFor(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = modifiers & combinationModifiers;
    if (key == Qt::Key_Space) {
        if (held == Qt::AltModifier)
            return ShortcutPreset::optionSpace;
        if (held == Qt::ControlModifier)
            return ShortcutPreset::controlSpace;
        // The preset's Command stands for Control in the global hot key, so Ctrl+Shift+Space is the
        // combination that is grabbed and the one that picks it.
        if (held == (Qt::ShiftModifier | Qt::ControlModifier))
            return ShortcutPreset::commandShiftSpace;
        return std::nullopt;
    }
    if (held == Qt::AltModifier && key == Qt::Key_C)
        return ShortcutPreset::optionC;
    if (held == Qt::AltModifier && key == Qt::Key_V)
        return ShortcutPreset::optionV;
    if (held == Qt::NoModifier && key == Qt::Key_F13)
        return ShortcutPreset::functionF13;
    if (held == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete))
        return ShortcutPreset::disabled;
    return std::nullopt;
}

bool ShortcutRecorder::isCombination(int key, Qt::KeyboardModifiers modifiers)
{
    if (isModifierKey(key) || key == Qt::Key_unknown)
        return false;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return true;
    // Ctrl+Tab and Ctrl+Shift+Tab are the settings window's keys to the next and the previous pane,
    // which work from every control; no global shortcut is made of them, so they are left to it.
    const Qt::KeyboardModifiers paneKeyModifiers = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && paneKeyModifiers == Qt::ControlModifier)
        return false;
    // Shift alone types a capital letter or moves the selection; it records nothing by itself.
    const Qt::KeyboardModifiers held = modifiers & combinationModifiers;
    return held != Qt::NoModifier && held != Qt::ShiftModifier;
}

ShortcutPreset ShortcutRecorder::preset() const
{
    const int index = currentIndex();
    return index >= 0 && index < int(allShortcutPresets.size()) ? allShortcutPresets[std::size_t(index)]
                                                                  : ShortcutPreset::disabled;
}

void ShortcutRecorder::setPreset(ShortcutPreset preset)
{
    for (std::size_t i = 0; i < allShortcutPresets.size(); ++i) {
        if (allShortcutPresets[i] == preset)
            setCurrentIndex(int(i));
    }
}

bool ShortcutRecorder::event(QEvent* event)
{
    // A combination pressed here is recorded, never run as a shortcut of its window or of the
    // application (Ctrl+Q would quit).
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (presetFor(key->key(), key->modifiers()) || isCombination(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QComboBox::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (const std::optional<ShortcutPreset> chosen = presetFor(key, modifiers)) {
        event->accept();
        setPreset(*chosen);
        Q_EMIT presetChosen(*chosen);
        return;
    }
    if (isCombination(key, modifiers)) {
        event->accept();
        const QString keys =
            QKeySequence(QKeyCombination(modifiers & combinationModifiers, Qt::Key(key))).toString(QKeySequence::NativeText);
        Q_EMIT combinationRefused(keys + u" can't be used as a global shortcut. Choose one of the shortcuts in the list."_s);
        return;
    }
    QComboBox::keyPressEvent(event);
}
