/*
 * Shows where the microphone and speech recognition permissions stand and lets the user ask for
 * them. The rebuild() method lays the page out: it empties the layout and makes each row afresh
 * from what AudioPermissionService reports, at construction, on permissionsChanged and from
 * showRefusal(). A click on "Allow…" goes through OnboardingViewModel, whose answer leads to
 * showRefusal(); unless access was granted, that notes whether something is missing, rebuilds,
 * puts the keyboard back and speaks the outcome. Widgets don't outlive a rebuild, so rows and
 * footer are found by object name and callbacks hold QPointers.
 */
#include "ui/onboarding/OnboardingVoicePage.h"

#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "support/Constants.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "voice/AudioPermissionService.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }

QFrame* divider()
{
    // The colour is worked out from the palette the line has when it is made; the next rebuild()
    // makes a new line and so takes it again.
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, DesignTokens::hairline(palette));
    line->setPalette(palette);
    return line;
}

// The note under a denied row.
const QString microphoneDeniedNote = u"Push to talk stays off until this is allowed. Replies spoken aloud still work."_s;
// Both notes serve twice: rebuild() puts them under a denied row, and showRefusal() speaks them
// after "Denied.".
const QString speechDeniedNote = u"Without this your computer can hear you but cannot turn it into text, so push to talk stays off."_s;

}  // namespace

QString OnboardingVoicePage::footerText(bool blocked, bool refused)
{
    // A block is tested first because the user cannot lift it: with both arguments true, advice to
    // check again would lead nowhere, and rebuild() leaves out "Check Again" in that case too.
    if (blocked)
        return u"This computer's settings don't allow it, and only whoever manages this computer can change that. "
               u"Everything else in "_s
               + displayName() + u" still works."_s;
    if (refused)
        return u"The sound server turned Lumaret away. Check that a microphone is connected and that the sound server "
               u"(PipeWire or PulseAudio) runs for your own account, then check again."_s;
    return u"Lumaret checks for a microphone and the speech model when you click Allow. Nothing is requested "
           u"without you clicking Allow above."_s;
}

QString OnboardingVoicePage::microphoneMissingText()
{
    // Shown under the row and also spoken by showRefusal() after "Not available.", so it has to
    // make sense without the row around it.
    return u"No microphone found. Connect one and check that the sound server (PipeWire or PulseAudio) runs for "
           u"your own account, then click Allow again."_s;
}

QString OnboardingVoicePage::speechModelMissingText()
{
    // It names the button by its label, which permissionRow() keeps in the row while the state is
    // undecided and unrestricted.
    return u"The on-device speech model is not installed. Install the pocketsphinx-en-us package, then click Allow "
           u"again."_s;
}

OnboardingVoicePage::OnboardingVoicePage(OnboardingViewModel& model, QWidget* parent) : QWidget(parent), m_model(&model)
{
    setObjectName(u"voicePage"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(20);
    AudioPermissionService& permissions = model.appState().permissions();
    // Both rows and the footer are made anew even when one permission changed, as the footer
    // depends on the two together.
    connect(&permissions, &AudioPermissionService::permissionsChanged, this, &OnboardingVoicePage::rebuild);
    // Where this desktop has no sound settings to open, the footer says what to do instead.
    connect(&permissions, &AudioPermissionService::privacySettingsUnavailable, this,
            [this](const QString&, const QString& advice) {
                // Looked up when the signal comes, as each rebuild() replaces the footer. The
                // advice stays until the next rebuild() writes footerText() again.
                if (QLabel* footer = findChild<QLabel*>(u"voiceFooter"_s); footer && !advice.isEmpty())
                    footer->setText(advice);
            });
    // Coming back from the system's settings reads the states again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The application can outlive the model, so the model and its AppState are checked at each
        // change of state before the permissions are touched.
        const OnboardingViewModel* const current = m_model.data();
        AppState* const app = current ? current->liveAppState() : nullptr;
        if (state == Qt::ApplicationActive && app)
            app->permissions().refresh();
    });
    // The page is not visible yet, so the loop at the end of rebuild() is passed over and the
    // widgets appear together with the page.
    rebuild();
}

// The branches go by precedence: granted comes before any restriction, a restriction leaves no
// button, and `missing` counts only while the state is notDetermined and unrestricted. At most one
// button is made, so at least one of the two callbacks is dropped unused. The row is returned
// without a parent; the layout it is added to gives it one.
QWidget* OnboardingVoicePage::permissionRow(const QString& title, PermissionState state, bool restricted, bool missing,
                                            std::function<void()> request, std::function<void()> openSettings)
{
    auto* row = new QWidget;
    // keyboardOnRow() and showRefusal() find the row by this name, for example
    // "permissionRow:Microphone", so the title passed to them must match this one to the letter.
    row->setObjectName(u"permissionRow:"_s + title);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Blocks::text(title, TextStyle::callout), 1);
    if (state == PermissionState::granted) {
        layout->addWidget(Blocks::symbolLabel(u"checkmark.circle.fill"_s, u"Allowed"_s, TextStyle::callout,
                                              Blocks::Tone::success));
    } else if (restricted) {
        layout->addWidget(Blocks::symbolLabel(u"lock"_s, u"Blocked by this computer's settings"_s, TextStyle::callout,
                                              Blocks::Tone::secondary));
    } else if (state == PermissionState::notDetermined) {
        // Asking again looks again, so the button stays beside what the last look found.
        if (missing)
            layout->addWidget(Blocks::symbolLabel(u"xmark.circle"_s, u"Not available"_s, TextStyle::callout,
                                                  Blocks::Tone::warning));
        auto* allow = new QPushButton(u"Allow…"_s);
        // Heard with what it allows, as in Settings: "Allow Microphone…".
        allow->setAccessibleName(u"Allow "_s + title + u"\u2026"_s);
        allow->setAutoDefault(false);
        // The request can lead to rebuild() while this handler still runs. The button leaves the
        // page then, but its deletion is put off, so the handler and the request it holds last
        // until it returns.
        connect(allow, &QPushButton::clicked, this, [request = std::move(request)] { request(); });
        layout->addWidget(allow);
    } else {
        layout->addWidget(
            Blocks::symbolLabel(u"xmark.circle"_s, u"Denied"_s, TextStyle::callout, Blocks::Tone::warning));
        auto* open = new QPushButton(u"Open Sound Settings"_s);
        open->setAutoDefault(false);
        connect(open, &QPushButton::clicked, this, [openSettings = std::move(openSettings)] { openSettings(); });
        layout->addWidget(open);
    }
    return row;
}

void OnboardingVoicePage::rebuild()
{
    // With the model or its AppState gone, the page keeps the rows it has rather than being
    // emptied with nothing to fill it.
    const OnboardingViewModel* const current = m_model.data();
    AppState* const app = current ? current->liveAppState() : nullptr;
    if (!app)
        return;
    // The rows go at once; a button among them may be the one whose click led here, so it is
    // deleted only once its signal is done.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Out of the page's tree at once, so that findChild() meets the new row or footer and
            // not an old one of the same name that still waits for deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting it leaves its widget alone. The
        // stretch at the end is an item without a widget.
        delete item;
    }
    AudioPermissionService& permissions = app->permissions();
    // Copied into the handlers and callbacks below, which can run after this call has returned and
    // after the page or the model has gone.
    const QPointer<OnboardingViewModel> model = m_model;
    const QPointer<AudioPermissionService> service = &permissions;
    const QPointer<OnboardingVoicePage> page = this;
    // A state that changed answers for itself; the notes stay only while "Allow…" is still offered.
    m_microphoneMissing = m_microphoneMissing && permissions.microphone() == PermissionState::notDetermined;
    // When a missing model is followed by a denial, the flag falls here, so the row gets the
    // denied note and no longer the missing one.
    m_speechModelMissing = m_speechModelMissing && permissions.speechRecognition() == PermissionState::notDetermined;

    m_layout->addWidget(
        Blocks::pageHeader(u"Talk instead of type"_s, u"Voice is optional. You can skip this and set it up later."_s));
    m_layout->addWidget(Blocks::text(
        u"Hold the microphone button (or the push-to-talk shortcut) to speak, or click it once to start and again to "
        u"stop. On-device speech recognition turns your voice into text on this computer, and "_s
            + displayName()
            + u" never sends your voice to a server: if your language needs one, push to talk says so instead. "
              u"The app never listens in the background."_s,
        TextStyle::callout, Blocks::Tone::secondary));

    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    // It captures by reference and so must not be kept beyond this call; the settings handler it
    // makes takes its own copies of `service` and `anchor`.
    const auto addPermission = [&](const QString& title, PermissionState state, bool restricted,
                                   std::function<void()> request, const QString& anchor, const QString& deniedNote,
                                   std::optional<QString> missingNote) {
        auto* block = new QWidget;
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);
        blockLayout->addWidget(permissionRow(title, state, restricted, missingNote.has_value(), std::move(request),
                                             [service, anchor] {
            if (service)
                service->openPrivacySettings(anchor);
        }));
        if (state == PermissionState::denied)
            blockLayout->addWidget(Blocks::text(deniedNote, TextStyle::caption, Blocks::Tone::secondary));
        else if (missingNote) {
            QLabel* note = Blocks::text(*missingNote, TextStyle::caption, Blocks::Tone::warning);
            note->setObjectName(u"missingNote"_s);
            blockLayout->addWidget(note);
        }
        rowsLayout->addWidget(block);
    };
    addPermission(
        u"Microphone"_s, permissions.microphone(), permissions.microphoneRestricted(),
        [model, page] {
            OnboardingViewModel* const onboarding = model.data();
            OnboardingVoicePage* const asking = page.data();
            if (!onboarding || !asking)
                return;
            // Read before the request: a permissionsChanged on the way rebuilds the rows and the
            // focused button goes with them, so by the time of the answer the keyboard would be
            // elsewhere.
            const bool keyboardHere = asking->keyboardOnRow(u"Microphone"_s);
            onboarding->requestMicrophone([page, keyboardHere](bool) {
                // The row goes by the state read after the answer.
                if (OnboardingVoicePage* const shown = page.data())
                    shown->showRefusal(u"Microphone"_s, true, keyboardHere);
            });
        },
        u"Privacy_Microphone"_s, microphoneDeniedNote,
        m_microphoneMissing ? std::optional<QString>(microphoneMissingText()) : std::nullopt);
    rowsLayout->addWidget(divider());
    addPermission(
        u"Speech recognition"_s, permissions.speechRecognition(), permissions.speechRecognitionRestricted(),
        [model, page] {
            OnboardingViewModel* const onboarding = model.data();
            OnboardingVoicePage* const asking = page.data();
            if (!onboarding || !asking)
                return;
            const bool keyboardHere = asking->keyboardOnRow(u"Speech recognition"_s);
            // The same steps as for the microphone; the `false` given to showRefusal() picks the
            // speech recognition state, flag and texts.
            onboarding->requestSpeechRecognition([page, keyboardHere](bool) {
                // The row goes by the state read after the answer.
                if (OnboardingVoicePage* const shown = page.data())
                    shown->showRefusal(u"Speech recognition"_s, false, keyboardHere);
            });
        },
        u"Privacy_SpeechRecognition"_s, speechDeniedNote,
        m_speechModelMissing ? std::optional<QString>(speechModelMissingText()) : std::nullopt);
    m_layout->addWidget(Blocks::groupBox(rows));

    // One permission is enough to set either value: a denied microphone beside granted speech
    // recognition gives the refused footer with its "Check Again" button, unless something is
    // restricted.
    const bool blocked = permissions.microphoneRestricted() || permissions.speechRecognitionRestricted();
    const bool refused = permissions.microphone() == PermissionState::denied
                         || permissions.speechRecognition() == PermissionState::denied;
    QLabel* footer = Blocks::text(footerText(blocked, refused), TextStyle::caption, Blocks::Tone::secondary);
    footer->setObjectName(u"voiceFooter"_s);
    if (!blocked && refused) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        rowLayout->addWidget(footer, 1);
        QPushButton* again = Blocks::linkButton(u"Check Again"_s);
        again->setObjectName(u"checkAgain"_s);
        // A refresh that finds a change brings on rebuild(), which takes this very button off the
        // page.
        connect(again, &QPushButton::clicked, this, [service] {
            if (service)
                service->refresh();
        });
        rowLayout->addWidget(again, 0, Qt::AlignVCenter);
        m_layout->addWidget(row);
    } else {
        m_layout->addWidget(footer);
    }
    // Takes up the spare height so that the rows stay together at the top. It has no widget, so
    // the loop below passes it by.
    m_layout->addStretch(1);
    // A layout shows the widgets it takes only on the next pass of the event loop; they are shown now
    // so that the keyboard can be put on one of them at once.
    if (isVisible())
        for (int i = 0; i < m_layout->count(); ++i)
            if (QWidget* widget = m_layout->itemAt(i)->widget())
                widget->show();
}

bool OnboardingVoicePage::keyboardOnRow(const QString& title) const
{
    const QWidget* row = findChild<QWidget*>(u"permissionRow:"_s + title);
    // Asked of the application, so it is null when none of its widgets has the keyboard. The test
    // that follows counts the controls inside the row, not the row itself.
    const QWidget* focus = QApplication::focusWidget();
    return row && focus && row->isAncestorOf(focus);
}

void OnboardingVoicePage::showRefusal(const QString& title, bool microphone, bool keyboardWasHere)
{
    const OnboardingViewModel* const current = m_model.data();
    AppState* const app = current ? current->liveAppState() : nullptr;
    if (!app)
        return;
    const AudioPermissionService& permissions = app->permissions();
    const PermissionState state = microphone ? permissions.microphone() : permissions.speechRecognition();
    const bool restricted = microphone ? permissions.microphoneRestricted() : permissions.speechRecognitionRestricted();
    // A grant leaves nothing to explain, so the flags, the keyboard and the screen reader are left
    // alone.
    if (state == PermissionState::granted)
        return;
    // Looking found nothing to allow: nothing changed, so the row says why.
    const bool missing = state == PermissionState::notDetermined && !restricted;
    (microphone ? m_microphoneMissing : m_speechModelMissing) = missing;
    // Called here, after the flag is set, because a state that stayed notDetermined is no change
    // to wait for, yet the row must gain its note. The flag survives the rebuild for the same
    // reason.
    rebuild();

    // Looked up after the rebuild, which replaced the row. A restricted row has no button, so the
    // pointer is null then and the keyboard is not moved.
    const QWidget* row = findChild<QWidget*>(u"permissionRow:"_s + title);
    QPushButton* button = row ? row->findChild<QPushButton*>() : nullptr;
    if (keyboardWasHere && button)
        button->setFocus(Qt::OtherFocusReason);
    // The cases match what permissionRow() shows, so that eye and ear get the same answer. A
    // missing microphone is heard as "Microphone: Not available. No microphone found." and then
    // what to do.
    QString words;
    if (missing)
        words = u"Not available. "_s + (microphone ? microphoneMissingText() : speechModelMissingText());
    else if (restricted)
        words = u"Blocked by this computer's settings."_s;
    else
        words = u"Denied. "_s + (microphone ? microphoneDeniedNote : speechDeniedNote);
    ScreenReaderAnnouncer::announce(this, title + u": "_s + words);
}
