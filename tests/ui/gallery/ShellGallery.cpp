// The main window and its chrome in the view gallery.
#include "gallery/ViewGallery.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "system/GlobalShortcutService.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/MainWindowView.h"
#include "ui/style/PrivacyNoticeBadge.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/StartupErrorView.h"
#include "ui/shell/TitleBarRow.h"
#include "ui/shell/WhatChangedSheet.h"

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QMainWindow>

using namespace Qt::StringLiterals;

namespace {

// The common size of the main window pictures, whatever frame the window opens with.
constexpr QSize windowSize(900, 640);

// Shows the window through the application state and then fetches it from the gallery's window
// port, so the window must exist by then. The caller gets a reference and does not own it.
// Resizing comes after the showing, which may restore a saved frame.
QMainWindow& showMainWindow(ViewGallery& gallery, AppState& state)
{
    state.showMainWindow();
    QMainWindow& window = *gallery.windows().mainWindow();
    window.resize(windowSize);
    return window;
}

}  // namespace

GALLERY_VIEW(mainWindow)
{
    AppState& state = gallery.state();
    QMainWindow& window = showMainWindow(gallery, state);
    gallery.shot(window, u"main-window"_s);
    state.settings().setChatHistoryOpen(false);
    // The sidebar closes with an animation. Setting its time to the full duration jumps to the
    // end, so the picture does not show it part way.
    if (auto* panel = window.findChild<ChatPanelView*>(); panel && panel->sidebarSlide())
        panel->sidebarSlide()->setCurrentTime(panel->sidebarSlide()->duration());
    gallery.shot(window, u"main-window-sidebar-closed"_s);
    gallery.lock();
    gallery.shot(window, u"main-window-locked"_s);
    gallery.unlock();
    // Taken after a lock and an unlock, to be compared with the picture before the lock.
    gallery.shot(window, u"main-window-unlocked-again"_s);
}

// The hint of the first showing after onboarding, beside the open sidebar, in both of its texts.
GALLERY_VIEW(mainWindowFirstShowHint)
{
    AppState& state = gallery.state();
    // The shortcut is chosen and applied before the onboarding is completed, so that its outcome
    // is settled when the hint appears.
    state.settings().setChatShortcut(ShortcutPreset::optionSpace);
    state.applyShortcuts();
    QMainWindow& window = showMainWindow(gallery, state);
    state.completeOnboarding();
    gallery.shot(window, u"main-window-first-show-hint"_s);
    // Refuses only the shortcut named chat. The refusal takes effect when the shortcuts are
    // applied again, and completing the onboarding once more brings up the hint with its other
    // text.
    state.shortcuts().setRegistrar([](const QString& name, ShortcutPreset) { return name != u"chat"_s; });
    state.applyShortcuts();
    state.completeOnboarding();
    gallery.shot(window, u"main-window-first-show-hint-refused"_s);
}

GALLERY_VIEW(startupError)
{
    AppState& state = gallery.state(false, true);
    QMainWindow& window = showMainWindow(gallery, state);
    gallery.shot(window, u"startup-error"_s);
    // The remaining errors are put straight into views of their own, without a main window, and so
    // need a size of their own.
    StartupErrorView saveFailed(PersistenceError::saveFailed());
    gallery.shot(saveFailed, u"startup-error-save-failed"_s, {600, 400});
    StartupErrorView noAccess(PersistenceError::storeUnavailable(PersistenceError::Cause::noAccess,
                                                                 u"/home/u/.local/share/Zaravel"_s));
    gallery.shot(noAccess, u"startup-error-folder-not-readable"_s, {600, 400});
}

GALLERY_VIEW(whatChanged)
{
    AppState& state = gallery.state(true);
    QMainWindow& window = showMainWindow(gallery, state);
    window.show();
    // The sheet may be absent, and then no picture is taken.
    if (WhatChangedSheet* sheet = window.findChild<MainWindowView*>()->whatChangedSheet())
        gallery.shot(*sheet, u"what-changed-sheet"_s);
}

GALLERY_VIEW(titleRow)
{
    AppState& state = gallery.state();
    for (const bool open : {true, false}) {
        state.settings().setChatHistoryOpen(open);
        // Built anew on each pass, after the setting has changed, so the row starts out in the
        // state to be pictured.
        TitleBarRow row(state.settings(), TitleBarRow::heightFor(0), TitleBarRow::leadingInsetFor(0));
        row.setAutoFillBackground(true);
        gallery.shot(row, open ? u"title-row-open"_s : u"title-row-closed"_s, {420, row.height()});
    }
}

// The badges are placed by hand, without a layout, so that the same notice can be seen at its full
// width and squeezed to 90 and 20. The strip is their parent and deletes them.
GALLERY_VIEW(privacyNoticeBadge)
{
    QWidget strip;
    strip.setAutoFillBackground(true);
    auto* remote = new PrivacyNoticeBadge(PrivacyNotice::notPrivate(u"models.example-service.com"_s), &strip);
    auto* narrow = new PrivacyNoticeBadge(PrivacyNotice::notPrivate(u"models.example-service.com"_s), &strip);
    auto* tiny = new PrivacyNoticeBadge(PrivacyNotice::notPrivate(u"models.example-service.com"_s), &strip);
    auto* local = new PrivacyNoticeBadge(PrivacyNotice::unencryptedOnNetwork(u"studio.local"_s), &strip);
    remote->setGeometry(QRect(QPoint(10, 8), remote->sizeHint()));
    // The two squeezed badges share the second line: this one ends at 100 and the next starts at
    // 110. Lines are 28 apart (8, 36, 64), which gives the picture its height of 92.
    narrow->setGeometry(10, 36, 90, remote->sizeHint().height());
    tiny->setGeometry(110, 36, 20, remote->sizeHint().height());
    local->setGeometry(QRect(QPoint(10, 64), local->sizeHint()));
    gallery.shot(strip, u"privacy-notice-badge"_s, {300, 92});
}
