// The Abilities tab of the settings window in the view gallery: abilities and memory off; memory on
// with notes, one of them being edited; a notes file that could not be read; web access with the
// included search and the own-key disclosure open during a check, after a working key and after a
// refused one; web access in a build without the search service; the screen permission block before and after asking; replies on the private cloud;
// the notes while the app is locked.
#include "gallery/ViewGallery.h"

#include "agent/MemoryStore.h"
#include "agent/WebAccessService.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "support/EventLoop.h"
#include "support/MainThread.h"
#include "ui/settings/AbilitiesSettingsView.h"
#include "ui/settings/MemoryNoteEditor.h"
#include "ui/settings/MemoryNotesSection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <future>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The pane over `state`, with a key check that answers `failure` (none: the key passes) at once,
// or once release() is called when `holdCheck` is set.
struct Pane {
    Pane(AppState& state, std::optional<QString> failure = std::nullopt, bool holdCheck = false)
        : viewModel(state)
    {
        viewModel.setRelaunch([] {});
        std::shared_future<void> released = m_release.get_future().share();
        if (!holdCheck)
            m_release.set_value();
        else
            m_held = true;
        viewModel.setSearchKeyCheck([&web = state.web(), failure, released](const QString& key,
                                                                           std::stop_token stop) -> std::optional<QString> {
            released.wait();
            if (!failure)
                MainThread::call([&web, key] { web.setSearchKey(key); }, stop);
            return failure;
        });
        view = std::make_unique<AbilitiesSettingsView>(viewModel);
        // Shown before any check, as a user sees it: a showing reads the stored key's state afresh.
        view->show();
        QCoreApplication::processEvents();
    }
    ~Pane()
    {
        release();
        view.reset();
    }
    void release()
    {
        if (m_held) {
            m_held = false;
            m_release.set_value();
            waitForCheck();
        }
    }

    template <typename T>
    T& child(const QString& name) const
    {
        return *view->findChild<T*>(name);
    }
    void openKeyDisclosure() const { child<QAbstractButton>(u"searchKeyDisclosure"_s).click(); }
    void checkKey(const QString& key) const
    {
        child<QLineEdit>(u"searchKeyField"_s).setText(key);
        view->saveAndVerifySearchKey();
    }
    void waitForCheck() const
    {
        TestSupport::processEventsUntil(
            [this] { return view->keyStatus().kind != AbilitiesSettingsView::KeyStatus::Kind::verifying; });
    }

    std::promise<void> m_release;
    bool m_held = false;
    SettingsViewModel viewModel;
    std::unique_ptr<AbilitiesSettingsView> view;
};

void shoot(ViewGallery& gallery, Pane& pane, const QString& name)
{
    pane.view->show();
    QCoreApplication::processEvents();
    pane.view->adjustSize();
    gallery.shot(*pane.view, name, {480, std::max(pane.view->minimumHeight(), pane.view->sizeHint().height())});
}

void notes(AppState& state, const QStringList& texts)
{
    state.settings().setMemoryEnabled(true);
    state.memory().setEnabled(true);
    for (const QString& text : texts)
        state.memory().record(text);
}

}  // namespace

GALLERY_VIEW(abilitiesSettingsOff)
{
    AppState& state = gallery.state();
    SettingsStore& settings = state.settings();
    settings.setHostedChatEnabled(false);
    settings.setAbilitiesEnabled(false);
    settings.setMemoryEnabled(false);
    settings.setWebAccessEnabled(false);
    settings.setScreenAwarenessEnabled(false);
    settings.setDesktopActionsEnabled(false);
    Pane pane(state);
    shoot(gallery, pane, u"abilities-settings-off"_s);
}

GALLERY_VIEW(abilitiesSettingsNotes)
{
    AppState& state = gallery.state();
    state.settings().setHostedChatEnabled(false);
    state.settings().setAbilitiesEnabled(true);
    state.settings().setWebAccessEnabled(false);
    state.settings().setScreenAwarenessEnabled(false);
    state.settings().setDesktopActionsEnabled(true);
    {
        Pane pane(state);
        shoot(gallery, pane, u"abilities-settings-memory-empty"_s);
    }
    notes(state, {u"Name is Ingrid; prefers to be called Inga"_s, u"Works as a structural engineer at a harbour firm"_s,
                  u"Likes answers short, with the numbers first and the reasoning after, and metric units throughout"_s});
    Pane pane(state);
    pane.view->memorySection().newNoteField().setText(u"Has a dog called Rex"_s);
    shoot(gallery, pane, u"abilities-settings-notes"_s);
    // An edit that would make the note the same as another one is refused and stays open.
    pane.view->memorySection().editNote(state.memory().facts()[1].id);
    pane.view->memorySection().editor()->field().setText(u"name is Ingrid, prefers to be called Inga"_s);
    pane.view->memorySection().editor()->saveButton().click();
    shoot(gallery, pane, u"abilities-settings-note-editing"_s);
}

// Locked with notes on disk: the list, the field and the edit are hidden behind the sentence.
GALLERY_VIEW(abilitiesSettingsNotesLocked)
{
    AppState& state = gallery.state();
    state.settings().setHostedChatEnabled(false);
    state.settings().setAbilitiesEnabled(true);
    state.settings().setWebAccessEnabled(false);
    state.settings().setScreenAwarenessEnabled(false);
    notes(state, {u"Name is Ingrid; prefers to be called Inga"_s, u"Works as a structural engineer at a harbour firm"_s});
    Pane pane(state);
    pane.view->memorySection().newNoteField().setText(u"Has a dog called Rex"_s);
    gallery.lock();
    shoot(gallery, pane, u"abilities-settings-notes-locked"_s);
    gallery.unlock();
}

GALLERY_VIEW(abilitiesSettingsUnreadableNotes)
{
    AppState& state = gallery.state();
    state.settings().setMemoryEnabled(true);
    QFile file(QDir(*state.memory().directory()).filePath(MemoryStore::fileName()));
    if (file.open(QIODevice::WriteOnly))
        file.write("- caf\xe9\n");
    file.close();
    state.memory().load();
    Pane pane(state);
    shoot(gallery, pane, u"abilities-settings-notes-unreadable"_s);
}

// Web access in a build without the built-in search service: the user's own key is the way.
GALLERY_VIEW(abilitiesSettingsWebWithoutSearchService)
{
    AppState& state = gallery.state();
    state.settings().setHostedChatEnabled(false);
    state.settings().setMemoryEnabled(false);
    state.settings().setWebAccessEnabled(true);
    Pane pane(state);
    shoot(gallery, pane, u"abilities-settings-web-no-search-service"_s);
}

GALLERY_VIEW(abilitiesSettingsWeb)
{
    AppState& state = gallery.state(false, false, QUrl(u"https://search.example"_s));
    state.settings().setHostedChatEnabled(false);
    state.settings().setMemoryEnabled(false);
    state.settings().setWebAccessEnabled(true);
    {
        Pane pane(state);
        shoot(gallery, pane, u"abilities-settings-web-included"_s);
    }
    {
        // The held check fails once the picture is taken, so no key is stored by it.
        Pane pane(state, u"The search didn't come back."_s, true);
        pane.openKeyDisclosure();
        pane.checkKey(u"BSA-key-being-checked"_s);
        shoot(gallery, pane, u"abilities-settings-web-checking"_s);
    }
    {
        Pane pane(state, u"The search service rejected that key."_s);
        pane.openKeyDisclosure();
        pane.checkKey(u"BSA-refused"_s);
        pane.waitForCheck();
        shoot(gallery, pane, u"abilities-settings-web-refused"_s);
    }
    Pane pane(state);
    pane.openKeyDisclosure();
    pane.checkKey(u"BSA-working-key"_s);
    pane.waitForCheck();
    shoot(gallery, pane, u"abilities-settings-web-own-key"_s);
    state.web().setSearchKey(QString());
}

GALLERY_VIEW(abilitiesSettingsScreen)
{
    AppState& state = gallery.state();
    state.settings().setHostedChatEnabled(false);
    state.settings().setMemoryEnabled(false);
    state.settings().setWebAccessEnabled(false);
    state.settings().setScreenAwarenessEnabled(true);
    Pane pane(state);
    shoot(gallery, pane, u"abilities-settings-screen-not-granted"_s);
    pane.child<QPushButton>(u"allowScreenRecording"_s).click();
    shoot(gallery, pane, u"abilities-settings-screen-asked"_s);
}

GALLERY_VIEW(abilitiesSettingsPrivateCloud)
{
    AppState& state = gallery.state();
    state.settings().setHostedRelayEncrypted(true);
    state.settings().setHostedChatEnabled(true);
    state.settings().setMemoryEnabled(false);
    state.settings().setWebAccessEnabled(false);
    Pane pane(state);
    shoot(gallery, pane, u"abilities-settings-private-cloud"_s);
}
