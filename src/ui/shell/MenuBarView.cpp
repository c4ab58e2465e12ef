/*
 * Fills a menu from the application state by throwing away its entries and making them again.
 * State signals queue such a rebuild, while opening the menu runs one directly. What the entries
 * do goes either to the state, reached through a weak pointer that may have gone null, or to the
 * callbacks handed in at construction. Turning the login entry on or off also reports a refusal
 * and leads the user to a place to deal with it.
 */
#include "ui/shell/MenuBarView.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/WindowPort.h"
#include "support/Constants.h"
#include "system/LaunchAtLoginService.h"
#include "system/UpdateService.h"

#include <QtGui/QAction>

using namespace Qt::StringLiterals;

MenuBarView::MenuBarView(AppState& state, Actions actions, QWidget* parent)
    : QMenu(parent), m_state(&state), m_actions(std::move(actions))
{
    setObjectName(u"menuBarView"_s);
    // Queued because a signal may come while one of this menu's own entries is being triggered,
    // and rebuild deletes those entries.
    const auto rebuildLater = [this] { QMetaObject::invokeMethod(this, &MenuBarView::rebuild, Qt::QueuedConnection); };
    connect(&state, &AppState::showOnboardingChanged, this, rebuildLater);
    connect(&state, &AppState::chatViewModelChanged, this, rebuildLater);
    connect(&state.settings(), &SettingsStore::appLockEnabledChanged, this, rebuildLater);
    connect(&state.appLock(), &AppLockService::isLockedChanged, this, rebuildLater);
    connect(&state.launchAtLogin(), &LaunchAtLoginService::stateChanged, this, rebuildLater);
    connect(&state.launchAtLogin(), &LaunchAtLoginService::messageChanged, this, rebuildLater);
    // Direct, so the menu is current as it opens. This also picks up values with no signal
    // connected here, such as voice recording and whether an update check can start.
    connect(this, &QMenu::aboutToShow, this, &MenuBarView::rebuild);
    rebuild();
}

QString MenuBarView::loginItemNote(LaunchAtLoginService::Remedy remedy)
{
    const QString name = QString::fromUtf16(Constants::displayName);
    // Both other remedies, none included, get the autostart text below.
    if (remedy == LaunchAtLoginService::Remedy::moveToApplications)
        return u"Install "_s + name + u" on this computer's own disk to start at login"_s;
    return name + u" starts at login from its entry in ~/.config/autostart: check that folder can be written"_s;
}

void MenuBarView::launchAtLoginToggled(bool enabled)
{
    AppState* state = m_state.data();
    if (!state)
        return;
    LaunchAtLoginService& login = state->launchAtLogin();
    login.setEnabled(enabled);
    // The switch shows what the login item reports, and the note under it the refusal; the items
    // are made anew once this action's signal is done.
    QMetaObject::invokeMethod(this, &MenuBarView::rebuild, Qt::QueuedConnection);
    // Read after setEnabled, so it tells how this very request went; with no error there is
    // nothing more to show.
    const std::optional<QString> error = login.lastError();
    if (!error)
        return;
    switch (login.remedy()) {
    case LaunchAtLoginService::Remedy::none:
        if (m_actions.openSettings)
            m_actions.openSettings();
        state->windows().activateApplication();
        break;
    case LaunchAtLoginService::Remedy::openLoginItems:
        // Without a handler for login items the settings are opened instead.
        if (m_actions.openLoginItems)
            m_actions.openLoginItems();
        else if (m_actions.openSettings)
            m_actions.openSettings();
        break;
    case LaunchAtLoginService::Remedy::moveToApplications:
        state->windows().activateApplication();
        state->windows().runModalAlert(QString::fromUtf16(Constants::displayName) + u" can't start at login from here"_s,
                                       *error, {u"OK"_s}, 0);
        break;
    }
}

QAction* MenuBarView::addItem(const QString& title, const QString& shortcut, std::function<void()> action)
{
    QAction* item = addAction(title);
    if (!shortcut.isEmpty()) {
        item->setShortcut(QKeySequence(shortcut));
        // Shown for reference; the command menus hold the working shortcuts.
        item->setShortcutContext(Qt::WidgetShortcut);
    }
    // The callback lives in the connection and goes away with its entry at the next rebuild. It
    // may be empty, as when no quit action was given; the check matters because calling an empty
    // std::function throws.
    connect(item, &QAction::triggered, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return item;
}

void MenuBarView::rebuild()
{
    // Cleared before the state is checked, so a menu that outlives its state ends up empty instead
    // of keeping dead entries.
    clear();
    AppState* state = m_state.data();
    if (!state)
        return;
    const QString name = QString::fromUtf16(Constants::displayName);
    const QPointer<AppState> weak(state);
    // Wraps a function for one entry. It takes a plain function pointer, so the lambdas passed in
    // cannot capture anything and must reach everything through the AppState they are given, which
    // is looked up again at the click.
    const auto onState = [weak](void (*run)(AppState&)) {
        return [weak, run] {
            if (AppState* target = weak.data())
                run(*target);
        };
    };

    // During onboarding the menu is only this entry and Quit; the rest is left out, not disabled.
    if (state->showOnboarding()) {
        addItem(u"Finish Setup…"_s, {}, onState([](AppState& s) { s.showOnboardingWindow(); }));
        addSeparator();
        addItem(u"Quit "_s + name, u"Ctrl+Q"_s, m_actions.quit);
        return;
    }

    const bool locked = state->appLock().isLocked();
    if (locked) {
        addItem(u"Unlock "_s + name + u"…"_s, {}, onState([](AppState& s) {
                    // The window comes up (out of the panel, too) so the user sees the unlock end.
                    s.showMainWindow();
                    s.appLock().unlock();
                }));
        addSeparator();
    }

    // Collects the entries that are disabled together while locked. Unlock, Settings and Quit stay
    // out of the list, so they can still be chosen then.
    QList<QAction*> chatItems;
    chatItems << addItem(u"Open "_s + name, u"Ctrl+0"_s, onState([](AppState& s) { s.showMainWindow(); }));
    addSeparator();
    const ChatViewModel* chat = state->chatViewModel();
    // With no chat view model this is false and the entry offers to start.
    const bool recording = chat && chat->isRecordingVoice();
    chatItems << addItem(recording ? u"Stop Push-to-Talk"_s : u"Start Push-to-Talk"_s, {},
                         onState([](AppState& s) { s.toggleVoiceInput(); }));
    chatItems << addItem(u"Summarize My Screen"_s, {}, onState([](AppState& s) { s.summarizeScreen(); }));
    chatItems << addItem(u"Ask About Clipboard"_s, u"Ctrl+Shift+V"_s, onState([](AppState& s) {
                             // Checked again at the click, since onboarding may have begun after
                             // these entries were made and the queued rebuild may not have run
                             // yet.
                             if (s.showOnboarding()) {
                                 s.showOnboardingWindow();
                                 return;
                             }
                             // With no chat the main window still opens, just without the
                             // question.
                             if (ChatViewModel* c = s.chatViewModel())
                                 c->askAboutClipboard();
                             s.showMainWindow();
                         }));
    chatItems << addItem(u"New Chat"_s, u"Ctrl+N"_s, onState([](AppState& s) { s.newChat(); }));
    chatItems << addItem(u"New Ghost Chat"_s, u"Ctrl+Shift+N"_s, onState([](AppState& s) { s.newGhostChat(); }));
    if (state->settings().appLockEnabled()) {
        QAction* lock = addItem(u"Lock"_s, u"Ctrl+Shift+L"_s, onState([](AppState& s) {
                                    // The setting may have been turned off since the entry was
                                    // made, so it is read again before locking.
                                    if (s.settings().appLockEnabled())
                                        s.appLock().lock();
                                }));
        lock->setEnabled(!locked);
    }
    for (QAction* item : std::as_const(chatItems))
        item->setEnabled(!locked);
    addSeparator();

    // The item runs the update service's immediate check. A build without an update server has no
    // check to run, so it offers none; otherwise it can be chosen when the service can start one.
    if (state->updates().isConfigured()) {
        QAction* updates =
            addItem(u"Check for Updates…"_s, {}, onState([](AppState& s) { s.updates().checkNow(); }));
        updates->setObjectName(u"checkForUpdates"_s);
        updates->setEnabled(state->updates().canCheckForUpdates() && !locked);
    }
    addItem(u"Settings…"_s, u"Ctrl+,"_s, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
        // Runs after the settings callback, and also when none was given.
        if (AppState* s = m_state.data())
            s->windows().activateApplication();
    });
    const LaunchAtLoginService& login = state->launchAtLogin();
    QAction* launch = addAction(u"Launch at Login"_s);
    launch->setObjectName(u"launchAtLogin"_s);
    launch->setCheckable(true);
    // A click flips the mark before the handler runs, so the mark is set from the service on each
    // rebuild. If switching on is refused, the click passes true, the state is still not on, and
    // the queued rebuild removes the mark.
    launch->setChecked(login.state() == LaunchAtLoginService::State::on);
    launch->setEnabled(!locked);
    // Uses triggered, not toggled: setChecked above can emit toggled, and a rebuild must not count
    // as a request from the user.
    connect(launch, &QAction::triggered, this, [this](bool checked) { launchAtLoginToggled(checked); });
    // The note stays through rebuilds for as long as the service reports an error.
    if (login.lastError()) {
        QAction* note = addAction(loginItemNote(login.remedy()));
        note->setObjectName(u"launchAtLoginNote"_s);
        note->setEnabled(false);  // a note, not a command
    }
    addSeparator();
    addItem(u"Quit "_s + name, u"Ctrl+Q"_s, m_actions.quit);
}
