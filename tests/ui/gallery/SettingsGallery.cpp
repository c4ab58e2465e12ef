// The settings window in the view gallery: the General pane in its states (a refused login item,
// notifications not yet requested and denied, a hot key that could not be registered, a combination
// the recorder cannot use), the painting picker with an image of the user's own and a failed import,
// and the AI tab's answer-source lines.
#include "gallery/ViewGallery.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "support/EventLoop.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "system/NotificationService.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/settings/GalleryBackdropPicker.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutRecorder.h"
#include "ui/settings/VoiceSettingsView.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace {

// A login item in memory that refuses every change with `failure` (none: accepts).
LaunchAtLoginService::Backend loginItem(std::optional<QString> failure)
{
    auto registered = std::make_shared<bool>(false);
    LaunchAtLoginService::Backend backend;
    backend.isRegistered = [registered] { return *registered; };
    backend.registerItem = [registered, failure]() -> std::optional<QString> {
        if (!failure)
            *registered = true;
        return failure;
    };
    backend.unregisterItem = [registered]() -> std::optional<QString> {
        *registered = false;
        return std::nullopt;
    };
    backend.locationProblem = [] { return std::optional<QString>(); };
    return backend;
}

// Shows the window on `tab` with every thumbnail decoded, its whole pane in view.
void shoot(ViewGallery& gallery, SettingsView& window, const QString& name)
{
    window.show();
    if (auto* voice = window.findChild<VoiceSettingsView*>())
        processEventsUntil([voice] { return !voice->isReadingVoices(); });
    if (GalleryBackdropPicker* picker = window.generalPane().galleryPicker())
        processEventsUntil([picker] { return picker->pendingThumbnailCount() == 0; });
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(window.tabs().currentWidget());
    const QWidget* pane = area ? area->widget() : nullptr;
    const int paneHeight = pane ? std::max(pane->minimumHeight(), pane->sizeHint().height()) : 400;
    gallery.shot(window, name, {SettingsView::windowWidth, paneHeight + window.tabs().tabBar()->sizeHint().height() + 16});
}

// A small landscape picture to import as the user's own image.
QString paintedImage(const QString& folder)
{
    QImage image(600, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(38, 70, 120));
    sky.setColorAt(1, QColor(230, 160, 90));
    painter.fillRect(image.rect(), sky);
    painter.end();
    const QString path = QDir(folder).filePath(u"harbour.png"_s);
    image.save(path, "PNG");
    return path;
}

}  // namespace

GALLERY_VIEW(settingsGeneral)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    SettingsView window(state);
    shoot(gallery, window, u"settings-general"_s);
}

GALLERY_VIEW(settingsGeneralProblems)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(u"Read-only file system"_s));
    SettingsView window(state);
    window.show();
    window.findChild<QCheckBox*>(u"launchAtLogin"_s)->click();
    // After the status read of the showing, which this desktop answers with "allowed".
    QCoreApplication::processEvents();
    state.notifications().setStatus(NotificationService::AuthorizationStatus::denied);
    state.shortcuts().setRegistrar([](const QString& name, ShortcutPreset) { return name != u"chat"_s; });
    window.viewModel().setChatShortcut(ShortcutPreset::controlSpace);
    QTest::keyClick(window.generalPane().pushToTalkRecorder(), Qt::Key_Q, Qt::ControlModifier);
    shoot(gallery, window, u"settings-general-problems"_s);
}

// One key for both shortcuts: the push-to-talk picker refuses the chat's key with a sentence; and
// a pair stored by an earlier version that collides keeps the chat key and says push to talk is off.
GALLERY_VIEW(settingsGeneralSameKey)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    SettingsView window(state);
    window.show();
    QCoreApplication::processEvents();
    QTest::keyClick(window.generalPane().pushToTalkRecorder(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    shoot(gallery, window, u"settings-general-shortcut-same-key-refused"_s);

    window.close();

    state.settings().setChatShortcut(ShortcutPreset::optionV);
    state.settings().setPushToTalkShortcut(ShortcutPreset::optionV);
    state.applyShortcuts();
    SettingsView stored(state);
    shoot(gallery, stored, u"settings-general-shortcut-stored-collision"_s);
}

GALLERY_VIEW(settingsGeneralNotRequested)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    SettingsView window(state);
    window.show();
    window.findChild<QCheckBox*>(u"launchAtLogin"_s)->click();
    QCoreApplication::processEvents();
    state.notifications().setStatus(NotificationService::AuthorizationStatus::notDetermined);
    shoot(gallery, window, u"settings-general-notifications-not-requested"_s);
}

GALLERY_VIEW(settingsGalleryPicker)
{
    // The picker is shown only under the Gallery appearance.
    if (gallery.appearance() != AppAppearance::gallery)
        return;
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    SettingsView window(state);
    window.viewModel().setGalleryBackdrop(BackdropLibrary::builtInBackdropIDs().at(2));
    shoot(gallery, window, u"settings-gallery-picker"_s);

    QTemporaryDir pictures;
    GalleryBackdropPicker& picker = *window.generalPane().galleryPicker();
    picker.importFiles({paintedImage(pictures.path()), QDir(pictures.path()).filePath(u"scan.heic"_s)});
    TestSupport::processEventsUntil([&] { return !picker.isConverting(); });
    shoot(gallery, window, u"settings-gallery-picker-own-image"_s);
}

GALLERY_VIEW(settingsAI)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    state.settings().setHostedChatEnabled(false);
    state.settings().setBaseURLString(u"http://studio.local:11434/v1"_s);
    state.settings().setModel(u"qwen2.5:7b"_s);
    SettingsView window(state);
    state.setRequestedSettingsTab(SettingsTab::ai);
    shoot(gallery, window, u"settings-ai"_s);
}

GALLERY_VIEW(settingsScrolled)
{
    // A long pane scrolled up under the tab bar: its content fades out under the top band.
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    SettingsView window(state);
    state.setRequestedSettingsTab(SettingsTab::privacy);
    window.resize(SettingsView::windowWidth, 420);
    window.show();
    QCoreApplication::processEvents();
    if (auto* area = qobject_cast<QScrollArea*>(window.tabs().currentWidget()))
        area->verticalScrollBar()->setValue(130);
    gallery.shot(window, u"settings-privacy-scrolled"_s, {SettingsView::windowWidth, 420});
}

// The window opened in the other appearance and switched to this one while open: what a user sees
// after choosing another appearance in the General pane.
GALLERY_VIEW(settingsAfterSwitch)
{
    AppState& state = gallery.state();
    state.launchAtLogin().setBackend(loginItem(std::nullopt));
    const AppAppearance shown = gallery.appearance();
    state.settings().setAppearance(shown == AppAppearance::light ? AppAppearance::dark : AppAppearance::light);
    SettingsView window(state);
    window.show();
    for (int index = 0; index < window.tabs().count(); ++index) {
        window.tabs().setCurrentIndex(index);
        window.grab();
    }
    state.settings().setAppearance(shown);
    QCoreApplication::processEvents();
    for (const auto& [tab, name] : {std::pair{0, u"settings-general-after-switch"_s},
                                    std::pair{3, u"settings-voice-after-switch"_s},
                                    std::pair{4, u"settings-privacy-after-switch"_s}}) {
        window.tabs().setCurrentIndex(tab);
        shoot(gallery, window, name);
    }
}
