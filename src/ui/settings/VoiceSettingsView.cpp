/*
 * Builds a settings pane for voice output, voice input and permissions and keeps it in step with
 * the settings store and the permission service. A user's change is written to the store, whose
 * change signals lead to the sync methods; these copy the stored values into the controls with
 * signals blocked, so that showing a value never writes one. Voices arrive through showVoices, and
 * until then the voice box holds a placeholder. Microphones and permissions are read again at each
 * show event. The build methods must run before the sync methods, which use the widgets they
 * create.
 */
#include "ui/settings/VoiceSettingsView.h"

#include "app/AudioError.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ElidedComboBox.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/ShownValueSlider.h"
#include "ui/style/SymbolImages.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The slider runs over integers; this many steps stand for the continuous range 0 to 1.
constexpr int rateSteps = 1000;

// The two consequences open the captions that presentPermission composes, so each has to stand as
// a full sentence with another one following it.
const QString microphoneConsequence = u"Push to talk stays off until this is allowed."_s;
const QString speechConsequence = u"Without it, what you say can be recorded but not turned into text."_s;

// What a row says when "Allow…" looked and found nothing to allow.
QString microphoneMissing()
{
    // An error without a suggestion adds an empty string, so the message is shown alone.
    const AudioError error = AudioError::microphoneNotFound();
    return error.message() + u" "_s + error.suggestion().value_or(QString());
}
QString speechModelMissing()
{
    // These words are used while the speech permission is still undetermined after a request; a
    // denied state gets its caption from presentPermission instead.
    const AudioError error = AudioError::speechRecognitionPermissionDenied();
    return error.message() + u" "_s + error.suggestion().value_or(QString());
}
const QString microphoneFooter =
    u"Recording happens only while you hold the microphone button or the push-to-talk shortcut, or from when you "
    u"start it (a click on the button, or Start Push-to-Talk in the tray menu) until you stop it. The app never "
    u"listens in the background."_s;

// A symbol in the secondary colour of `view`'s palette, drawn again when the appearance changes.
QLabel* symbol(const QString& name, const QWidget& view)
{
    // The label is made without a parent and gets one from the layout it is added to. The callback
    // keeps a reference to `view`, so `view` has to outlive the label.
    auto* label = new QLabel;
    PaletteFollow::onChange(*label, [label, name, &view] {
        label->setPixmap(SymbolImages::pixmap(name, 14, DesignTokens::secondary(view.palette())));
    });
    return label;
}

QPushButton* button(const QString& text, const QString& name)
{
    auto* pushButton = new QPushButton(text);
    pushButton->setObjectName(name);
    // In a dialog a push button is an auto-default button unless told otherwise, and Enter pressed
    // in another control could then click it.
    pushButton->setAutoDefault(false);
    return pushButton;
}

// A section with a footer under its box, in the caption size and the secondary colour; the footer
// is also the description of the control it explains, when it explains one.
QWidget* withFooter(SettingsSection* section, const QString& footer, QWidget* explains = nullptr)
{
    // The group has no parent yet; the caller's layout takes it over. With `explains` null the
    // footer is only shown and describes no control.
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(section);
    QLabel* text = SettingsSection::caption(footer, false, explains);
    text->setWordWrap(true);
    text->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(text);
    return group;
}

// Selects the entry tagged `tag`; none when no entry has it (a stored value missing from the list).
void select(QComboBox* picker, const QString& tag)
{
    // findData gives -1 for an unknown tag, and index -1 clears the selection. The blocker keeps
    // the box from reporting this as a change.
    const QSignalBlocker blocker(picker);
    picker->setCurrentIndex(picker->findData(tag));
}

// The English name of the language `tag` names; none for no tag.
QString languageName(const QString& tag)
{
    // Only the language part counts: "en-US" and "en-GB" both give "English".
    return tag.isEmpty() ? QString() : QLocale::languageToString(QLocale(tag).language());
}

// Makes the title shown for a voice: its name, and its language tag in parentheses unless the name
// already starts with the language's name. With `language` "English", "Ann+Max" tagged "en-US"
// becomes "Ann – Max (en-US)", while "English (America)" stays as it is.
QString titleOf(const SpeechSynthesizer::Voice& voice, const QString& language)
{
    QString title = voice.name;
    // The name is split only at a single plus sign with text on both sides; "Ann+", "+Max" and
    // "A+B+C" are left whole.
    const qsizetype plus = title.indexOf(u'+');
    if (plus > 0 && plus < title.size() - 1 && title.indexOf(u'+', plus + 1) < 0)
        title = title.left(plus) + u" \u2013 "_s + title.mid(plus + 1);
    if (voice.language.isEmpty() || (!language.isEmpty() && title.startsWith(language, Qt::CaseInsensitive)))
        return title;
    return title + u" ("_s + voice.language + u')';
}

// The name of the voice of which `name` is a variant, and the variant's name: an engine that makes
// variants of its voices names them "Voice+Variant". No variant: the whole name and nothing.
std::pair<QString, QString> splitVariant(const QString& name)
{
    // "Ann+Max" gives "Ann" and "Max". The conditions match those in titleOf, so a name counts as
    // a variant here exactly when its title there gets a dash.
    const qsizetype plus = name.indexOf(u'+');
    if (plus > 0 && plus < name.size() - 1 && name.indexOf(u'+', plus + 1) < 0)
        return {name.left(plus), name.mid(plus + 1)};
    return {name, QString()};
}

// A list of entries for a box that may hold many: titles and their tags, one line each.
class VoiceListModel final : public QAbstractListModel {
public:
    // Both lists must be equally long: data() checks the row against the titles only and then uses
    // it for the tags too.
    VoiceListModel(QStringList titles, QStringList tags, QObject* parent)
        : QAbstractListModel(parent), m_titles(std::move(titles)), m_tags(std::move(tags))
    {
    }

    // The list is flat, so an entry reports no rows of its own.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_titles.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_titles.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::AccessibleTextRole:
            return m_titles.at(index.row());
        // UserRole is the role QComboBox uses by default in itemData and findData, so the tags
        // work there as if they had been given to addItem.
        case Qt::UserRole:
            return m_tags.at(index.row());
        default:
            return {};
        }
    }

private:
    QStringList m_titles;
    QStringList m_tags;
};

}  // namespace

// Turns a rate from 0 to 1 into a word. The ends are tested first, so that only the very ends read
// "Slowest" and "Fastest". Both inner limits belong to the middle: 0.35 and 0.65 are "Normal",
// 0.34 is "Slow" and 0.66 is "Fast".
QString VoiceSettingsView::rateWords(double rate)
{
    if (rate <= 0)
        return u"Slowest"_s;
    if (rate >= 1)
        return u"Fastest"_s;
    if (rate < 0.35)
        return u"Slow"_s;
    if (rate > 0.65)
        return u"Fast"_s;
    return u"Normal"_s;
}

// Looks the language name up for each call; showVoices calls titleOf directly instead, with names
// it has already looked up.
QString VoiceSettingsView::voiceTitle(const SpeechSynthesizer::Voice& voice)
{
    return titleOf(voice, languageName(voice.language));
}

// Decides what a permission row shows, from its arguments alone. A restricted permission never
// gets a button, whatever its state. Otherwise denied offers the sound settings, undetermined
// offers "Allow…", and the remaining state shows "Allowed" with neither button nor caption.
VoiceSettingsView::PermissionPresentation VoiceSettingsView::presentPermission(PermissionState state, bool restricted,
                                                                                const QString& consequence,
                                                                                const std::optional<QString>& missing)
{
    PermissionPresentation presentation;
    if (state == PermissionState::denied && !restricted)
        presentation.control = PermissionPresentation::Control::openSettingsButton;
    else if (state == PermissionState::notDetermined && !restricted) {
        presentation.control = PermissionPresentation::Control::allowButton;
        // Asking again looks again, so the button stays beside what the last look found.
        if (missing) {
            // Only here do a status text and a button appear together. Without `missing` an
            // undetermined row has the button alone, with no text and no caption.
            presentation.text = u"Not available"_s;
            presentation.caption = consequence + u" "_s + *missing;
        }
    } else
        presentation.text = restricted ? u"Blocked by this computer's settings"_s : u"Allowed"_s;

    if (restricted) {
        // Tested before denied, so a permission that is both denied and restricted gets this
        // explanation. It cannot overwrite the caption made from `missing`, which is set only for
        // an unrestricted permission.
        presentation.caption =
            consequence + u" This computer's settings don't allow it, and only whoever manages this computer can change that."_s;
    } else if (state == PermissionState::denied) {
        presentation.caption = consequence +
                               u" The sound server turned Lumaret away. Check that a microphone is connected and that the "
                               u"sound server (PipeWire or PulseAudio) runs for your own account, then come back."_s;
    }
    return presentation;
}

// Maps a stored choice to a tag in a box; storedFor is the way back. No stored value means the
// system default, which needs a tag of its own to be an entry in the list.
QString VoiceSettingsView::selectionFor(const std::optional<QString>& stored) { return stored.value_or(systemDefaultTag); }

std::optional<QString> VoiceSettingsView::storedFor(const QString& tag)
{
    // The tag of the default entry is never stored, so choosing "System default" clears the
    // setting rather than saving a name for it.
    if (tag == systemDefaultTag)
        return std::nullopt;
    return tag;
}

VoiceSettingsView::VoiceSettingsView(SettingsViewModel& viewModel, QList<SpeechSynthesizer::Voice> voices,
                                     QStringList engines, QWidget* parent)
    : VoiceSettingsView(viewModel, parent)
{
    // Has to follow the delegated constructor, which creates the boxes that showVoices fills and
    // the note it shows or hides.
    showVoices(voices, engines);
}

// Builds the pane while the voices are still unknown. m_readingVoices starts as true, which makes
// syncOutput leave the voice box alone until showVoices has been called.
VoiceSettingsView::VoiceSettingsView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_readingVoices(true)
{
    setObjectName(u"voiceSettingsView"_s);
    setMinimumHeight(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);
    layout->addWidget(buildOutputSection());
    layout->addWidget(buildInputSection());
    layout->addWidget(buildPermissionsSection());
    layout->addStretch(1);

    // The connections are made after the sections are built, because the slots they lead to use
    // the widgets of all three sections.
    AppState& state = m_viewModel.appState();
    SettingsStore& settings = state.settings();
    // A braced list in a range-based for must have one element type, so only signals of the same
    // signature can share this loop.
    for (auto signal : {&SettingsStore::voiceOutputEnabledChanged, &SettingsStore::speakCodeBlocksChanged,
                        &SettingsStore::autoSendTranscriptionChanged})
        connect(&settings, signal, this, &VoiceSettingsView::syncOutput);
    connect(&settings, &SettingsStore::voiceIdentifierChanged, this, &VoiceSettingsView::syncOutput);
    connect(&settings, &SettingsStore::speakingRateChanged, this, &VoiceSettingsView::syncOutput);
    connect(&settings, &SettingsStore::microphoneUIDChanged, this, &VoiceSettingsView::syncMicrophone);
    connect(&state.permissions(), &AudioPermissionService::permissionsChanged, this,
            &VoiceSettingsView::syncPermissions);
    // Coming back from the desktop's settings: the permissions are read again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        if (appState == Qt::ApplicationActive)
            m_viewModel.appState().permissions().refresh();
    });

    // Signals report later changes only, so the first values are fetched by hand. The microphone
    // list is still empty at this point; the first show event fills it through reload().
    syncOutput();
    syncMicrophone();
    syncPermissions();
}

// Creates the controls for spoken replies and connects each to its setting. The values come later
// from syncOutput; here the controls have only their ranges, names and placeholders. The rows that
// depend on spoken replies are kept as members so that syncOutput can disable each row as a whole.
QWidget* VoiceSettingsView::buildOutputSection()
{
    auto* section = new SettingsSection(u"Voice output"_s);

    m_speak = new QCheckBox(u"Speak responses aloud"_s);
    m_speak->setObjectName(u"speakResponses"_s);
    connect(m_speak, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.appState().settings().setVoiceOutputEnabled(on); });
    section->addRow(m_speak);

    m_noEngineNote = SettingsSection::caption(
        u"No text-to-speech engine answered, so replies can't be read aloud. It needs speech-dispatcher with a "
        u"voice (the packages speech-dispatcher and speech-dispatcher-espeak-ng) and its Qt plug-in (the package "
        u"qt6-speech-speechd-plugin); once they are installed, quit Lumaret and open it again."_s,
        true);
    m_noEngineNote->setObjectName(u"noSpeechEngineNote"_s);
    // Hidden until showVoices learns that no engine answered; before that, the lack of voices says
    // nothing about the engines.
    m_noEngineNote->setVisible(false);
    section->addRow(m_noEngineNote);

    m_voice = new ElidedComboBox;
    m_voice->setObjectName(u"voicePicker"_s);
    m_voice->setAccessibleName(u"Voice"_s);
    // Until the speech engine has listed its voices.
    m_voice->addItem(u"Reading voices\u2026"_s);
    // The placeholder carries no tag, so it must not be chosen; showVoices enables the box once
    // real entries have replaced it.
    m_voice->setEnabled(false);
    // A voice chosen is stored as its first variant (the engine's own, where it has one).
    connect(m_voice, &QComboBox::activated, this, [this](int index) {
        // activated is emitted only for a choice of the user, so filling the box or selecting in
        // it from code never stores a voice.
        m_viewModel.appState().settings().setVoiceIdentifier(storedFor(m_voice->itemData(index).toString()));
    });
    m_voiceRow = section->addLabelledRow(u"Voice"_s, m_voice);

    m_variant = new ElidedComboBox;
    m_variant->setObjectName(u"voiceVariantPicker"_s);
    m_variant->setAccessibleName(u"Variant"_s);
    connect(m_variant, &QComboBox::activated, this, [this](int index) {
        // Both boxes write the same setting: a variant's tag is a full voice identifier, which
        // replaces the one stored by the voice box.
        m_viewModel.appState().settings().setVoiceIdentifier(storedFor(m_variant->itemData(index).toString()));
    });
    m_variantRow = section->addLabelledRow(u"Variant"_s, m_variant);
    // The row appears only when fillVariants finds a voice with more than one variant.
    m_variantRow->setVisible(false);

    // A screen reader reads the rate as a percentage of the way from slowest to fastest, with words.
    auto* rate = new ShownValueSlider(100.0 / rateSteps);
    // Position 300 is passed on as 0.3 and reads "Slow"; the scale given to the constructor, 100 /
    // 1000, makes the same position 30 percent.
    rate->setValueWords([](int position) { return rateWords(double(position) / rateSteps); });
    m_rate = rate;
    m_rate->setObjectName(u"speakingRate"_s);
    m_rate->setRange(0, rateSteps);
    // Dragging is continuous; the arrows move it by a twentieth and Page Up and Down by a tenth, so
    // that the keyboard crosses the range in a few presses.
    m_rate->setSingleStep(rateSteps / 20);
    // With 1000 steps an arrow key moves by 50 and a page key by 100, so the whole range takes
    // twenty or ten presses.
    m_rate->setPageStep(rateSteps / 10);
    m_rate->setFixedWidth(200);
    m_rate->setAccessibleName(u"Speaking rate"_s);
    // Connected after the range and steps are set, so the set-up cannot store a rate. Each move of
    // the handle is stored at once: position 650 becomes 0.65.
    connect(m_rate, &QSlider::valueChanged, this, [this](int value) {
        m_viewModel.appState().settings().setSpeakingRate(double(value) / rateSteps);
    });
    auto* slider = new QWidget;
    auto* sliderLayout = new QHBoxLayout(slider);
    sliderLayout->setContentsMargins(0, 0, 0, 0);
    sliderLayout->setSpacing(6);
    sliderLayout->addWidget(symbol(u"tortoise"_s, *this));
    sliderLayout->addWidget(m_rate);
    sliderLayout->addWidget(symbol(u"hare"_s, *this));
    m_rateRow = new QWidget;
    auto* rateLayout = new QVBoxLayout(m_rateRow);
    rateLayout->setContentsMargins(0, 0, 0, 0);
    rateLayout->setSpacing(4);
    auto* rateLine = new QWidget;
    auto* rateLineLayout = new QHBoxLayout(rateLine);
    rateLineLayout->setContentsMargins(0, 0, 0, 0);
    m_rateLabel = new QLabel(u"Speaking rate"_s);
    rateLineLayout->addWidget(m_rateLabel);
    rateLineLayout->addStretch(1);
    rateLineLayout->addWidget(slider);
    rateLayout->addWidget(rateLine);
    rateLayout->addWidget(SettingsSection::caption(u"How quickly replies are read aloud."_s, false, m_rate));
    section->addRow(m_rateRow);

    m_code = new QCheckBox(u"Read code blocks aloud"_s);
    m_code->setObjectName(u"readCodeBlocks"_s);
    connect(m_code, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.appState().settings().setSpeakCodeBlocks(on); });
    section->addRow(m_code);
    return section;
}

// Creates the microphone box, its two notes and the check box for sending. The box stays empty and
// the notes undecided until syncMicrophone runs. The state of m_autoSend is set by syncOutput,
// although the box stands in this section.
QWidget* VoiceSettingsView::buildInputSection()
{
    auto* section = new SettingsSection(u"Voice input"_s);

    m_microphone = new ElidedComboBox;
    m_microphone->setObjectName(u"microphonePicker"_s);
    connect(m_microphone, &QComboBox::activated, this, [this](int index) {
        m_viewModel.appState().settings().setMicrophoneUID(storedFor(m_microphone->itemData(index).toString()));
    });
    section->addLabelledRow(u"Microphone"_s, m_microphone);

    m_microphoneWarning = SettingsSection::caption(
        u"That microphone isn't connected right now; the system default will be used until it returns."_s, true);
    m_microphoneWarning->setObjectName(u"microphoneWarning"_s);
    m_microphoneWarning->setWordWrap(true);
    section->addRow(m_microphoneWarning);

    m_noMicrophoneNote = SettingsSection::caption(
        u"No microphone is available. If the sound server (PulseAudio or PipeWire) started after Lumaret, quit "
        u"Lumaret and open it again so that it finds the microphones."_s);
    m_noMicrophoneNote->setObjectName(u"noMicrophoneNote"_s);
    m_noMicrophoneNote->setWordWrap(true);
    section->addRow(m_noMicrophoneNote);

    m_autoSend = new QCheckBox(u"Automatically send transcriptions"_s);
    m_autoSend->setObjectName(u"autoSendTranscriptions"_s);
    connect(m_autoSend, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.appState().settings().setAutoSendTranscription(on); });
    section->addRow(m_autoSend);

    // The box's description is the footer and the notes shown with it (see syncMicrophone).
    return withFooter(section, microphoneFooter);
}

// Builds one permission row and stores its changing widgets in `row`, which syncPermissionRow
// later fills and shows or hides. It must therefore have run for a row before that row is synced.
// `request` runs at each press of "Allow…", and `anchor` is handed unchanged to the permission
// service when the settings are opened.
QWidget* VoiceSettingsView::buildPermissionRow(PermissionRow& row, const QString& title, const QString& anchor,
                                               std::function<void()> request)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* trailing = new QWidget;
    auto* trailingLayout = new QHBoxLayout(trailing);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    row.status = new QLabel;
    // Plain text keeps Qt from reading a status text as markup.
    row.status->setTextFormat(Qt::PlainText);
    PaletteFollow::setColour(*row.status, DesignTokens::secondary);
    row.title = title;
    row.allow = button(u"Allow\u2026"_s, title + u" allow"_s);
    // The button's text leaves what it allows to the row's name beside it.
    row.allow->setAccessibleName(u"Allow "_s + title + u"\u2026"_s);
    // The request may wait for the system's answer; the row redraws from the permission fields.
    connect(row.allow, &QPushButton::clicked, this, [request = std::move(request)] { request(); });
    row.openSettings = button(u"Open Sound Settings"_s, title + u" open settings"_s);
    connect(row.openSettings, &QPushButton::clicked, this,
            [this, anchor] { m_viewModel.appState().permissions().openPrivacySettings(anchor); });
    // All three widgets share the trailing end; which of them show is decided by
    // presentPermission, and status and "Allow…" may show together.
    trailingLayout->addWidget(row.status);
    trailingLayout->addWidget(row.allow);
    trailingLayout->addWidget(row.openSettings);

    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    lineLayout->addWidget(label);
    lineLayout->addStretch(1);
    lineLayout->addWidget(trailing);
    layout->addWidget(line);

    row.caption = SettingsSection::caption(QString(), true);
    row.caption->setWordWrap(true);
    layout->addWidget(row.caption);
    return holder;
}

// Both rows go through the same builder and the same request method; the flag passed to
// requestPermission tells which permission to ask for and read back. The lambdas hand on the
// member rows by reference, so the answer reaches the row whose button was pressed.
QWidget* VoiceSettingsView::buildPermissionsSection()
{
    auto* section = new SettingsSection(u"Permissions"_s);
    section->addRow(buildPermissionRow(m_microphoneRow, u"Microphone"_s, u"Privacy_Microphone"_s,
                                       [this] { requestPermission(m_microphoneRow, true); }));
    section->addRow(buildPermissionRow(m_speechRow, u"Speech recognition"_s, u"Privacy_SpeechRecognition"_s,
                                       [this] { requestPermission(m_speechRow, false); }));
    m_refresh = button(u"Refresh Status"_s, u"refreshStatus"_s);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_viewModel.appState().permissions().refresh(); });
    auto* refreshRow = new QWidget;
    auto* refreshLayout = new QHBoxLayout(refreshRow);
    refreshLayout->setContentsMargins(0, 0, 0, 0);
    refreshLayout->addWidget(m_refresh);
    refreshLayout->addStretch(1);
    section->addRow(refreshRow);
    // This desktop may have no settings pane to open; then the service says what to do instead.
    m_settingsAdvice = SettingsSection::caption(QString());
    m_settingsAdvice->setObjectName(u"settingsAdvice"_s);
    m_settingsAdvice->setWordWrap(true);
    m_settingsAdvice->hide();
    section->addRow(m_settingsAdvice);
    connect(&m_viewModel.appState().permissions(), &AudioPermissionService::privacySettingsUnavailable, this,
            [this](const QString&, const QString& advice) {
                // The first argument is not needed here. An empty advice hides the line, so that
                // no blank row remains.
                m_settingsAdvice->setText(advice);
                m_settingsAdvice->setVisible(!advice.isEmpty());
            });
    return section;
}

// Copies the output settings and the automatic sending from the store into the controls. It runs
// after a change to any of them, also one made in this pane, and gives the same result however
// often it is called.
void VoiceSettingsView::syncOutput()
{
    const SettingsStore& settings = m_viewModel.appState().settings();
    const bool speaking = settings.voiceOutputEnabled();
    {
        // Without the blockers each setter could emit its change signal and write to the store.
        // For the slider that would also round the setting: a stored 0.3337 is shown at position
        // 334 and would come back as 0.334.
        const QSignalBlocker blockSpeak(m_speak);
        const QSignalBlocker blockCode(m_code);
        const QSignalBlocker blockSend(m_autoSend);
        const QSignalBlocker blockRate(m_rate);
        m_speak->setChecked(speaking);
        m_code->setChecked(settings.speakCodeBlocks());
        m_autoSend->setChecked(settings.autoSendTranscription());
        // The clamp brings a stored rate such as 1.4 to the end of the slider, position 1000.
        // Rounding keeps a product that falls just below a whole number from losing a step.
        m_rate->setValue(int(std::lround(std::clamp(settings.speakingRate(), 0.0, 1.0) * rateSteps)));
    }
    // While voices are being read there are no groups to search, and syncVoice would deselect the
    // placeholder.
    if (!m_readingVoices)
        syncVoice();
    // The dependent rows keep showing their values while spoken replies are off.
    m_voiceRow->setEnabled(speaking);
    m_variantRow->setEnabled(speaking);
    m_rateRow->setEnabled(speaking);
    // m_autoSend is left out on purpose of this group: it concerns what is said to the app, not
    // what is read aloud.
    m_code->setEnabled(speaking);
}

// Rebuilds the microphone box from m_microphones and selects the stored device. It runs when the
// list has been read again and when the setting changes, and it never changes the setting itself.
void VoiceSettingsView::syncMicrophone()
{
    const std::optional<QString> stored = m_viewModel.appState().settings().microphoneUID();
    {
        const QSignalBlocker blocker(m_microphone);
        m_microphone->clear();
        // Always the first entry, so the box offers the default even when no device was found.
        m_microphone->addItem(u"System default"_s, systemDefaultTag);
        for (const MicrophoneDevices::Device& device : m_microphones)
            m_microphone->addItem(device.name, device.uid);
    }
    // A stored device that is not in the list leaves the box without a selection; the setting is
    // kept, and the warning below explains the empty box.
    select(m_microphone, selectionFor(stored));
    // No stored device counts as connected, since the system default needs no particular one. With
    // "usb-1" stored and only "pci-0" listed this is false and the warning shows.
    const bool connected = !stored || std::any_of(m_microphones.begin(), m_microphones.end(),
                                                  [&](const MicrophoneDevices::Device& d) { return d.uid == *stored; });
    // Both notes must be set before the description is put together below. That reads them with
    // isHidden, which reflects what was set here even while the pane itself is not on screen;
    // isVisible would be false then.
    m_microphoneWarning->setVisible(!connected);
    m_noMicrophoneNote->setVisible(m_microphones.isEmpty());
    // The notes shown under the box are heard with it, before what it is for.
    SettingsSection::describe(*m_microphone, SettingsSection::sentences(
        {m_microphoneWarning->isHidden() ? QString() : m_microphoneWarning->text(),
         m_noMicrophoneNote->isHidden() ? QString() : m_noMicrophoneNote->text(), microphoneFooter}));
}

// Applies what presentPermission decided to the widgets of one row. All parts are set on each
// call, so nothing from an earlier state stays behind.
void VoiceSettingsView::syncPermissionRow(const PermissionRow& row, const PermissionPresentation& presentation)
{
    using Control = PermissionPresentation::Control;
    row.allow->setVisible(presentation.control == Control::allowButton);
    row.openSettings->setVisible(presentation.control == Control::openSettingsButton);
    row.status->setVisible(!presentation.text.isEmpty());
    row.status->setText(presentation.text);
    row.caption->setVisible(presentation.caption.has_value());
    // Without a caption the text is emptied as well as hidden, because the descriptions below are
    // taken from it.
    row.caption->setText(presentation.caption.value_or(QString()));
    // The row's button says why it is there; a row without one is said by Refresh Status.
    SettingsSection::describe(*row.allow, row.caption->text());
    // This button reads the same in both rows, so its description begins with the row's title;
    // "Allow…" already has the title in its accessible name.
    SettingsSection::describe(*row.openSettings, SettingsSection::sentences({row.title, row.caption->text()}));
}

// Redraws both rows from the permission service and gathers what "Refresh Status" has to say for
// them. Besides the service's states it uses each row's `missing` flag, which requestPermission
// sets.
void VoiceSettingsView::syncPermissions()
{
    const AudioPermissionService& permissions = m_viewModel.appState().permissions();
    // A state that changed answers for itself.
    m_microphoneRow.missing = m_microphoneRow.missing && permissions.microphone() == PermissionState::notDetermined;
    // The flag holds only while the state is undetermined. Once the permission is granted or
    // denied it is dropped, and a later return to undetermined shows the plain "Allow…" button
    // again.
    m_speechRow.missing = m_speechRow.missing && permissions.speechRecognition() == PermissionState::notDetermined;
    syncPermissionRow(m_microphoneRow,
                      presentPermission(permissions.microphone(), permissions.microphoneRestricted(),
                                        microphoneConsequence, m_microphoneRow.missing ? std::optional<QString>(microphoneMissing()) : std::nullopt));
    syncPermissionRow(m_speechRow,
                      presentPermission(permissions.speechRecognition(), permissions.speechRecognitionRestricted(),
                                        speechConsequence, m_speechRow.missing ? std::optional<QString>(speechModelMissing()) : std::nullopt));
    QStringList states;
    // Only allowed and restricted rows are collected: a denied row has no status text, and an
    // undetermined one shows "Allow…". isVisibleTo also gives the right answer while the pane is
    // hidden.
    for (const PermissionRow* row : {&m_microphoneRow, &m_speechRow}) {
        // A row whose button is there is heard with its button.
        if (row->status->isHidden() || row->allow->isVisibleTo(this))
            continue;
        states.append(row->title + u": "_s + row->status->text());
        states.append(row->caption->isHidden() ? QString() : row->caption->text());
    }
    SettingsSection::describe(*m_refresh, SettingsSection::sentences(states));
}

// Asks the service for one permission and, when the answer comes, updates the row, moves the
// keyboard if its button went away and announces the outcome. The answer may arrive after the pane
// is gone, so the callback holds a guarded pointer. `row` must be a member of this pane: the
// callback uses it only once that pointer has proved valid.
void VoiceSettingsView::requestPermission(PermissionRow& row, bool microphone)
{
    AudioPermissionService& permissions = m_viewModel.appState().permissions();
    // Read before the request, because the button can be hidden and lose the focus by the time the
    // answer is handled.
    const bool keyboardHere = row.allow->hasFocus();
    const QPointer<VoiceSettingsView> self(this);
    // The row goes by the state read after the answer.
    auto done = [self, &row, microphone, keyboardHere](bool) {
        VoiceSettingsView* const view = self.data();
        if (!view)
            return;
        const AudioPermissionService& answered = view->m_viewModel.appState().permissions();
        const PermissionState state = microphone ? answered.microphone() : answered.speechRecognition();
        const bool restricted = microphone ? answered.microphoneRestricted() : answered.speechRecognitionRestricted();
        // A granted permission needs no `missing` flag, no new place for the keyboard and no
        // announcement here.
        if (state == PermissionState::granted)
            return;
        // Still undetermined after a request means that the look found nothing to allow. The flag
        // must be set before syncPermissions, which takes the row's caption from it.
        row.missing = state == PermissionState::notDetermined && !restricted;
        view->syncPermissions();
        // The button that was pressed may be gone: the keyboard goes to what the row offers now.
        QWidget* focus = nullptr;
        if (keyboardHere) {
            // The order is the preference: the same button if it is still there, then the sound
            // settings, and "Refresh Status" when the row has no button left, as in a restricted
            // row.
            for (QWidget* candidate : {static_cast<QWidget*>(row.allow), static_cast<QWidget*>(row.openSettings),
                                       static_cast<QWidget*>(view->m_refresh)})
                if (candidate->isVisibleTo(view)) {
                    focus = candidate;
                    break;
                }
            // If the chosen button already has the keyboard, no focus change would make a screen
            // reader read its new description. `focus` then becomes null, and the caption is
            // included in the announcement.
            if (focus && !focus->hasFocus())
                focus->setFocus(Qt::OtherFocusReason);
            else
                focus = nullptr;
        }
        // A denied row shows a button instead of a status text, so its word is given here; a
        // restricted row's word is taken from its status, which syncPermissions has just set.
        const QString word = row.missing ? u"Not available"_s : restricted ? row.status->text() : u"Denied"_s;
        // A control the keyboard moved onto is heard with its description, which holds the caption.
        ScreenReaderAnnouncer::announce(
            view, SettingsSection::sentences({row.title + u": "_s + word, focus ? QString() : row.caption->text()}));
    };
    if (microphone)
        permissions.requestMicrophone(std::move(done));
    else
        permissions.requestSpeechRecognition(std::move(done));
}

// Sorts the flat list of voices into groups of variants and fills the voice box with one entry for
// each group. Group g stands at row g + 1, below "System default", and m_voicePlaces leads from an
// identifier to its group and its position there. From "Ann+Max", "Ann+Zoe" and "Bob" in one
// language come group 0 with two variants and group 1 with one, so Bob is at row 2.
void VoiceSettingsView::showVoices(const QList<SpeechSynthesizer::Voice>& voices, const QStringList& engines)
{
    m_readingVoices = false;
    // The voices keep the list's order; each voice's place is where its first variant is.
    m_voiceGroups.clear();
    m_voicePlaces.clear();
    // Group numbers from an earlier list mean nothing now; -1 makes fillVariants build the variant
    // list anew even if the number happens to be the same.
    m_variantGroup = -1;
    QHash<QString, int> groupOf;
    QList<SpeechSynthesizer::Voice> firsts;
    QHash<QString, QString> languages;
    for (const SpeechSynthesizer::Voice& voice : voices) {
        // A repeated identifier is skipped: an identifier has a single place, so a second entry
        // for it could never be shown as selected.
        if (m_voicePlaces.contains(voice.identifier))
            continue;
        const auto [base, variant] = splitVariant(voice.name);
        // The language is part of the key, so voices of the same name in two languages form two
        // groups. The line break keeps name and language apart in the joined text.
        const QString key = base + u'\n' + voice.language;
        auto group = groupOf.find(key);
        if (group == groupOf.end()) {
            group = groupOf.insert(key, int(m_voiceGroups.size()));
            // m_voiceGroups and `firsts` grow together, so one index serves both in the loop that
            // makes the titles.
            m_voiceGroups.append(VoiceGroup{});
            firsts.append(voice);
        }
        VoiceGroup& into = m_voiceGroups[*group];
        // The size is read before the identifier is appended and is therefore its index: 0 for the
        // first variant, 1 for the second.
        m_voicePlaces.insert(voice.identifier, {*group, int(into.identifiers.size())});
        into.identifiers.append(voice.identifier);
        // A voice listed without a variant, such as "Ann" beside "Ann+Max", appears as "Standard"
        // in the variant box.
        into.variantTitles.append(variant.isEmpty() ? u"Standard"_s : variant);
    }
    QStringList titles{u"System default"_s};
    QStringList tags{systemDefaultTag};
    titles.reserve(firsts.size() + 1);
    tags.reserve(firsts.size() + 1);
    for (qsizetype i = 0; i < firsts.size(); ++i) {
        SpeechSynthesizer::Voice shown = firsts.at(i);
        // A voice with variants is titled by the voice; one alone by its whole name.
        if (m_voiceGroups.at(i).identifiers.size() > 1)
            shown.name = splitVariant(shown.name).first;
        // Many voices may share a language, so its name is looked up once for each tag and kept
        // for the rest of the loop.
        auto language = languages.find(shown.language);
        if (language == languages.end())
            language = languages.insert(shown.language, languageName(shown.language));
        titles.append(titleOf(shown, *language));
        // The first variant's identifier stands for the whole group, so choosing the voice stores
        // that variant.
        tags.append(m_voiceGroups.at(i).identifiers.first());
    }
    {
        // Replacing the model can move the current index. The selection is set afterwards by
        // syncVoice, which the syncOutput call at the end reaches.
        const QSignalBlocker blocker(m_voice);
        static_cast<ElidedComboBox*>(m_voice)->setModel(new VoiceListModel(titles, tags, m_voice));
    }
    m_voice->setEnabled(true);
    // The note goes by the engines, not the voices: an engine that lists no voice leaves "System
    // default" as the only entry and the note hidden.
    m_noEngineNote->setVisible(engines.isEmpty());
    SettingsSection::describe(*m_speak, engines.isEmpty() ? m_noEngineNote->text() : QString());
    syncOutput();
}

// Selects the stored voice in both boxes. Nothing stored selects "System default"; an identifier
// that is not in the list clears the selection and hides the variants, but the setting is kept.
void VoiceSettingsView::syncVoice()
{
    const std::optional<QString> stored = m_viewModel.appState().settings().voiceIdentifier();
    const auto place = stored ? m_voicePlaces.constFind(*stored) : m_voicePlaces.cend();
    {
        const QSignalBlocker blocker(m_voice);
        if (!stored)
            m_voice->setCurrentIndex(m_voice->findData(systemDefaultTag));
        else
            m_voice->setCurrentIndex(place == m_voicePlaces.cend() ? -1 : place->first + 1);
    }
    // Must come before the variant is selected, since it may give the box another model and the
    // index belongs to the new one.
    fillVariants(place == m_voicePlaces.cend() ? -1 : place->first);
    if (place != m_voicePlaces.cend()) {
        const QSignalBlocker blocker(m_variant);
        m_variant->setCurrentIndex(place->second);
    }
}

// Shows the variants of `group`, or hides their row when the group is -1 or has a single variant.
// It only fills the list; syncVoice selects the entry.
void VoiceSettingsView::fillVariants(int group)
{
    const bool several = group >= 0 && m_voiceGroups.at(group).identifiers.size() > 1;
    // syncOutput gets here after each settings change, even a step of the rate slider, so the
    // model is replaced only when the group is another one.
    if (several && group != m_variantGroup) {
        const QSignalBlocker blocker(m_variant);
        const VoiceGroup& shown = m_voiceGroups.at(group);
        // The box deletes the model it had, which is its child.
        static_cast<ElidedComboBox*>(m_variant)
            ->setModel(new VoiceListModel(shown.variantTitles, shown.identifiers, m_variant));
    }
    // A group with one variant is noted as -1, so m_variantGroup names a group only while its
    // variants are shown.
    m_variantGroup = several ? group : -1;
    m_variantRow->setVisible(several);
}

// Reads the microphones and the permissions again. The device list must be stored before
// syncMicrophone, which works from m_microphones; the permission rows follow through the service's
// permissionsChanged signal.
void VoiceSettingsView::reload()
{
    m_microphones = m_viewModel.appState().microphones().inputDevices();
    syncMicrophone();
    m_viewModel.appState().permissions().refresh();
}

// Reading at each show event picks up a microphone that was connected or removed while the pane
// was hidden.
void VoiceSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}
