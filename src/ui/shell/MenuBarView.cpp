#include "ui/shell/MenuBarView.h"

#include "app/SettingsStore.h"
#include "app/state/AppState.h"
#include "support/Constants.h"
#include "system/LaunchAtLoginService.h"
#include "system/UpdateService.h"

#include <QtGui/QAction>

using namespace Qt::StringLiterals;

MenuBarView::MenuBarView(AppState& state, Actions actions, QWidget* parent)
    : QMenu(parent), m_state(&state), m_actions(std::move(actions))
{
    setObjectName(u"menuBarView"_s);
    const auto rebuildLater = [this] { QMetaObject::invokeMethod(this, &MenuBarView::rebuild, Qt::QueuedConnection); };
    connect(&state, &AppState::showOnboardingChanged, this, rebuildLater);
    connect(&state, &AppState::chatViewModelChanged, this, rebuildLater);
    connect(&state.settings(), &SettingsStore::appLockEnabledChanged, this, rebuildLater);
    connect(&state.appLock(), &AppLockService::isLockedChanged, this, rebuildLater);
    connect(&state.launchAtLogin(), &LaunchAtLoginService::stateChanged, this, rebuildLater);
    connect(this, &QMenu::aboutToShow, this, &MenuBarView::rebuild);
    rebuild();
}

QAction* MenuBarView::addItem(const QString& title, const QString& shortcut, std::function<void()> action)
{
    QAction* item = addAction(title);
    if (!shortcut.isEmpty()) {
        item->setShortcut(QKeySequence(shortcut));
        // Shown for reference; the command menus hold the working shortcuts.
        item->setShortcutContext(Qt::WidgetShortcut);
    }
    connect(item, &QAction::triggered, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return item;
}

void MenuBarView::rebuild()
{
    clear();
    AppState* state = m_state.data();
    if (!state)
        return;
    const QString name = QString::fromUtf16(Constants::displayName);
    const QPointer<AppState> weak(state);
    const auto onState = [weak](void (*run)(AppState&)) {
        return [weak, run] {
            if (AppState* target = weak.data())
                run(*target);
        };
    };

    if (state->showOnboarding()) {
        addItem(u"Finish Setup…"_s, {}, onState([](AppState& s) { s.showOnboardingWindow(); }));
        addSeparator();
        addItem(u"Quit "_s + name, u"Ctrl+Q"_s, m_actions.quit);
        return;
    }

    const bool locked = state->appLock().isLocked();
    if (locked) {
        addItem(u"Unlock "_s + name + u"…"_s, {}, onState([](AppState& s) { s.appLock().unlock(); }));
        addSeparator();
    }

    QList<QAction*> chatItems;
    chatItems << addItem(u"Open "_s + name, u"Ctrl+O"_s, onState([](AppState& s) { s.showMainWindow(); }));
    addSeparator();
    const ChatViewModel* chat = state->chatViewModel();
    const bool recording = chat && chat->isRecordingVoice();
    chatItems << addItem(recording ? u"Stop Push-to-Talk"_s : u"Start Push-to-Talk"_s, {},
                         onState([](AppState& s) { s.toggleVoiceInput(); }));
    chatItems << addItem(u"Summarize My Screen"_s, {}, onState([](AppState& s) { s.summarizeScreen(); }));
    chatItems << addItem(u"Ask About Clipboard"_s, u"Ctrl+Shift+V"_s, onState([](AppState& s) {
                             if (s.showOnboarding()) {
                                 s.showOnboardingWindow();
                                 return;
                             }
                             if (ChatViewModel* c = s.chatViewModel())
                                 c->askAboutClipboard();
                             s.showMainWindow();
                         }));
    chatItems << addItem(u"New Chat"_s, u"Ctrl+N"_s, onState([](AppState& s) { s.newChat(); }));
    chatItems << addItem(u"New Ghost Chat"_s, u"Ctrl+Shift+N"_s, onState([](AppState& s) { s.newGhostChat(); }));
    if (state->settings().appLockEnabled()) {
        QAction* lock = addItem(u"Lock"_s, u"Ctrl+Shift+L"_s, onState([](AppState& s) {
                                    if (s.settings().appLockEnabled())
                                        s.appLock().lock();
                                }));
        lock->setEnabled(!locked);
    }
    for (QAction* item : std::as_const(chatItems))
        item->setEnabled(!locked);
    addSeparator();

    QAction* updates = addItem(u"Check for Updates…"_s, {}, {});
    updates->setEnabled(state->updates().isConfigured());
    addItem(u"Settings…"_s, u"Ctrl+,"_s, m_actions.openSettings);
    QAction* login = addItem(u"Launch at Login"_s, {}, {});
    login->setCheckable(true);
    login->setChecked(state->launchAtLogin().state() == LaunchAtLoginService::State::on);
    login->setEnabled(false);  // this build has no login item to switch
    addSeparator();
    addItem(u"Quit "_s + name, u"Ctrl+Q"_s, m_actions.quit);
}
