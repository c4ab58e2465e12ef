#pragma once

#include "app/ShortcutPreset.h"

#include <QtCore/QString>
#include <QtWidgets/QComboBox>

#include <optional>

// Picks a global hot key: a list of the seven presets, which also records the next key combination
// pressed while it has the keyboard focus. A combination that is one of the presets chooses it;
// Backspace or Delete chooses "Disabled"; any other combination with a modifier, or a function key,
// is refused with a sentence the pane shows. Keys without a modifier move through the list as in
// any list. Only a choice of the user is announced, never one set from the settings.
class ShortcutRecorder final : public QComboBox {
    Q_OBJECT

public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    // The preset a key combination stands for; nothing when it is not one.
    static std::optional<ShortcutPreset> presetFor(int key, Qt::KeyboardModifiers modifiers);
    // Whether a key press is a combination to record (it has a modifier or is a function key)
    // rather than a key that moves through the list.
    static bool isCombination(int key, Qt::KeyboardModifiers modifiers);

    ShortcutPreset preset() const;
    // Shows `preset`; announces nothing.
    void setPreset(ShortcutPreset preset);

Q_SIGNALS:
    // The user chose a preset, from the list or by pressing its keys.
    void presetChosen(ShortcutPreset preset);
    // The user pressed a combination that cannot be used; `sentence` says so.
    void combinationRefused(const QString& sentence);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
