#pragma once

#include "voice/MicrophoneDevices.h"
#include "voice/PermissionState.h"
#include "voice/SpeechSynthesizer.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <utility>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class SettingsViewModel;

// The Voice tab of the settings window: spoken replies (on or off, the voice, the rate, code
// blocks), the microphone push-to-talk records from, sending transcriptions at once, and the two
// permissions push-to-talk needs. Every control writes its setting the moment it changes; the
// permission rows follow the permission service. The microphone list is read each time the pane
// is shown.
class VoiceSettingsView final : public QWidget {
    Q_OBJECT

public:
    // The selection value of both pickers' first entry; it stands for no stored value.
    static inline const QString systemDefaultTag = QStringLiteral("system-default");

    // `voices` is the voice list in its order and `engines` the speech engines that can speak (none:
    // replies cannot be read aloud), both fixed for the pane's life.
    VoiceSettingsView(SettingsViewModel& viewModel, QList<SpeechSynthesizer::Voice> voices, QStringList engines,
                      QWidget* parent = nullptr);
    // A pane whose voice list is still being read: the voice box says so until showVoices.
    explicit VoiceSettingsView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // Fills the voice box with `voices` (in their order) once they are read.
    void showVoices(const QList<SpeechSynthesizer::Voice>& voices, const QStringList& engines);
    bool isReadingVoices() const { return m_readingVoices; }

    // The voice box's entry for `voice`: its name, the variant of an engine that names it
    // "Language+Variant" set apart, and the language tag unless the name begins with the language.
    static QString voiceTitle(const SpeechSynthesizer::Voice& voice);

    // The words a screen reader says for a speaking rate (0 slowest to 1 fastest), as the slider
    // between the tortoise and the hare shows it.
    static QString rateWords(double rate);

    // What a permission row shows: the trailing control and the caption under it.
    struct PermissionPresentation {
        enum class Control { allowButton, openSettingsButton, text };
        Control control = Control::text;
        QString text;                    // for Control::text
        std::optional<QString> caption;  // none: no caption row
        bool operator==(const PermissionPresentation&) const = default;
    };
    // `missing`: "Allow…" looked and found nothing to allow (no input device, no speech model); the
    // row then says so, with what to do, while the state stays undetermined.
    static PermissionPresentation presentPermission(PermissionState state, bool restricted,
                                                    const QString& consequence,
                                                    const std::optional<QString>& missing = std::nullopt);

    // The reading of a picker over an optional text setting, and the value to store for a tag.
    static QString selectionFor(const std::optional<QString>& stored);
    static std::optional<QString> storedFor(const QString& tag);

    QCheckBox* speakToggle() const { return m_speak; }
    // Shown under the switch while no speech engine can speak: turning it on would read nothing.
    QLabel* noEngineNote() const { return m_noEngineNote; }
    // The voices are chosen in two steps: the voice (one entry for all the variants an engine makes of
    // it, such as espeak-ng's "English (Great Britain)+Adam"), then, where it has several, its variant.
    QComboBox* voicePicker() const { return m_voice; }
    QComboBox* variantPicker() const { return m_variant; }
    // Shown while the chosen voice has more than one variant.
    QWidget* variantRow() const { return m_variantRow; }
    QSlider* rateSlider() const { return m_rate; }
    QCheckBox* codeToggle() const { return m_code; }
    QComboBox* microphonePicker() const { return m_microphone; }
    QLabel* microphoneWarning() const { return m_microphoneWarning; }
    // Shown while no microphone is listed: Qt's sound layer connects to the sound server once, at
    // start, so a server that started later is only seen after a restart.
    QLabel* noMicrophoneNote() const { return m_noMicrophoneNote; }
    QCheckBox* autoSendToggle() const { return m_autoSend; }
    QPushButton* refreshButton() const { return m_refresh; }
    // What to do instead, when the desktop has no settings to open.
    QLabel* settingsAdvice() const { return m_settingsAdvice; }

    // One permission row's widgets.
    struct PermissionRow {
        QString title;
        QLabel* status = nullptr;
        QPushButton* allow = nullptr;
        QPushButton* openSettings = nullptr;
        QLabel* caption = nullptr;
        // "Allow…" found nothing to allow; kept until the state changes.
        bool missing = false;
    };
    const PermissionRow& microphoneRow() const { return m_microphoneRow; }
    const PermissionRow& speechRow() const { return m_speechRow; }

    // Reads the microphone list and then the permissions, as when the pane is shown.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildOutputSection();
    QWidget* buildInputSection();
    QWidget* buildPermissionsSection();
    QWidget* buildPermissionRow(PermissionRow& row, const QString& title, const QString& anchor,
                                std::function<void()> request);
    void syncOutput();
    // Shows the chosen voice and its variants for the stored identifier.
    void syncVoice();
    void fillVariants(int group);
    void syncMicrophone();
    void syncPermissions();
    // Runs a row's request; an answer that is not a grant is shown in the row, said once, and the
    // keyboard stays on the row.
    void requestPermission(PermissionRow& row, bool microphone);
    static void syncPermissionRow(const PermissionRow& row, const PermissionPresentation& presentation);

    SettingsViewModel& m_viewModel;
    QList<MicrophoneDevices::Device> m_microphones;
    QCheckBox* m_speak = nullptr;
    QLabel* m_noEngineNote = nullptr;
    QComboBox* m_voice = nullptr;
    bool m_readingVoices = false;
    QWidget* m_voiceRow = nullptr;
    QComboBox* m_variant = nullptr;
    QWidget* m_variantRow = nullptr;
    // The group whose variants the variant box holds; -1: none.
    int m_variantGroup = -1;
    // One voice and its variants, in the list's order: their identifiers and the variants' titles.
    struct VoiceGroup {
        QStringList identifiers;
        QStringList variantTitles;
    };
    QList<VoiceGroup> m_voiceGroups;
    // Where each identifier is: its group (the voice box's entry less one) and its variant.
    QHash<QString, std::pair<int, int>> m_voicePlaces;
    QSlider* m_rate = nullptr;
    QLabel* m_rateLabel = nullptr;
    QWidget* m_rateRow = nullptr;
    QCheckBox* m_code = nullptr;
    QComboBox* m_microphone = nullptr;
    QLabel* m_microphoneWarning = nullptr;
    QLabel* m_noMicrophoneNote = nullptr;
    QCheckBox* m_autoSend = nullptr;
    PermissionRow m_microphoneRow;
    PermissionRow m_speechRow;
    QPushButton* m_refresh = nullptr;
    QLabel* m_settingsAdvice = nullptr;
};
