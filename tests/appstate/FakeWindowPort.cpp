/*
 * Stands in for the windowing platform so that tests can drive application state without real
 * windows. Port calls flip plain fields and log their names, while the tests' own entry points
 * play the platform or the user and reach the code under test through signals and the stored
 * callbacks. Showing, hiding or covering the window changes only fields; open and on-screen are
 * recomputed when `refreshMainWindowVisibility` runs, so it has to follow such a change before
 * observers hear of it.
 */
#include "appstate/FakeWindowPort.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

void FakeWindowPort::becomeActive()
{
    active = true;
    Q_EMIT didBecomeActive();
}

void FakeWindowPort::resignActive()
{
    active = false;
    Q_EMIT didResignActive();
}

bool FakeWindowPort::clickMainWindowClose()
{
    // An unset `shouldClose` counts as consent; a refusal leaves the window and its state
    // untouched.
    if (callbacks.shouldClose && !callbacks.shouldClose())
        return false;
    mainWindowShown = false;
    // Runs before the refresh, so `dismissed` arrives ahead of `openChanged(false)`.
    if (callbacks.dismissed)
        callbacks.dismissed();
    refreshMainWindowVisibility();
    return true;
}

void FakeWindowPort::activateApplication()
{
    calls.append(u"activateApplication"_s);
    // No signal goes out here; observers hear of activation only through `becomeActive`.
    active = true;
}

void FakeWindowPort::hideApplication()
{
    calls.append(u"hideApplication"_s);
    hidden = true;
    active = false;
}

void FakeWindowPort::unhideApplication(bool activate)
{
    calls.append(activate ? u"unhideApplication"_s : u"unhideApplicationWithoutActivation"_s);
    hidden = false;
    if (activate)
        active = true;
}

int FakeWindowPort::requestCriticalUserAttention()
{
    calls.append(u"requestCriticalUserAttention"_s);
    ++attentionRequests;
    // Numbers start at 1 and are not reused after a cancel: two requests give 1, then 2.
    return m_nextRequest++;
}

void FakeWindowPort::cancelUserAttentionRequest(int request)
{
    calls.append(u"cancelUserAttentionRequest"_s);
    cancelledAttentionRequests.append(request);
}

QMetaObject::Connection FakeWindowPort::observeDidBecomeActive(QObject* context, std::function<void()> handler)
{
    calls.append(u"observeDidBecomeActive"_s);
    return connect(this, &FakeWindowPort::didBecomeActive, context, std::move(handler));
}

QMetaObject::Connection FakeWindowPort::observeDidResignActive(QObject* context, std::function<void()> handler)
{
    calls.append(u"observeDidResignActive"_s);
    return connect(this, &FakeWindowPort::didResignActive, context, std::move(handler));
}

std::optional<int> FakeWindowPort::runModalAlert(const QString& message, const QString& informativeText,
                                                 const QStringList& buttons, int cancelButton)
{
    calls.append(u"runModalAlert"_s);
    alerts.append(Alert{message, informativeText, buttons, cancelButton});
    if (whileAlertRuns) {
        m_alertRuns = true;
        m_alertEndedWith.reset();
        whileAlertRuns();
        m_alertRuns = false;
        // A button set by `endModalAlert` during the hook wins, and the queued answer stays for
        // the next alert.
        if (m_alertEndedWith)
            return m_alertEndedWith;
    }
    // An empty queue and a queued `nullopt` look the same to the caller.
    if (alertAnswers.empty())
        return std::nullopt;
    const std::optional<int> answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

void FakeWindowPort::setModalAlertText(const QString& informativeText)
{
    if (m_alertRuns && !m_alertEndedWith)
        alertTextsSet.append(informativeText);
}

void FakeWindowPort::endModalAlert(int button)
{
    // The first end wins: after `endModalAlert(1)`, a later `endModalAlert(0)` in the same alert
    // is neither logged nor returned.
    if (m_alertRuns && !m_alertEndedWith) {
        calls.append(u"endModalAlert %1"_s.arg(button));
        m_alertEndedWith = button;
    }
}

void FakeWindowPort::makeMainWindowController(SettingsStore&)
{
    calls.append(u"makeMainWindowController"_s);
    controllerMade = true;
}

void FakeWindowPort::setMainWindowCallbacks(MainWindowCallbacks newCallbacks) { callbacks = std::move(newCallbacks); }

void FakeWindowPort::makeMainWindow(AppState&)
{
    calls.append(u"makeMainWindow"_s);
    mainWindowExists = true;
}

void FakeWindowPort::deminiaturizeMainWindow()
{
    calls.append(u"deminiaturizeMainWindow"_s);
    miniaturized = false;
}

void FakeWindowPort::makeMainWindowKeyAndOrderFront()
{
    calls.append(u"makeMainWindowKeyAndOrderFront"_s);
    mainWindowShown = true;
    keyWindowNoneOrMain = true;
}

void FakeWindowPort::orderMainWindowFront()
{
    calls.append(u"orderMainWindowFront"_s);
    // Unlike the key variant, leaves `keyWindowNoneOrMain` as it was.
    mainWindowShown = true;
}

void FakeWindowPort::refreshMainWindowVisibility()
{
    const bool open = mainWindowExists && mainWindowShown && !miniaturized && !hidden;
    const bool onScreen = open && !covered;
    // Only changes are reported: covering an open window keeps `open` true, so just
    // `visibilityChanged(false)` fires.
    if (open != m_open) {
        // Stored before the callback, so a refresh made from inside it does not report the same
        // change again.
        m_open = open;
        if (callbacks.openChanged)
            callbacks.openChanged(open);
    }
    if (onScreen != m_onScreen) {
        m_onScreen = onScreen;
        if (callbacks.visibilityChanged)
            callbacks.visibilityChanged(onScreen);
    }
}

void FakeWindowPort::makeOnboardingWindow(AppState&)
{
    calls.append(u"makeOnboardingWindow"_s);
    onboardingWindowExists = true;
}

// Leaves only a log entry; `onboardingWindowExists` depends on making and closing alone.
void FakeWindowPort::makeOnboardingWindowKeyAndOrderFront() { calls.append(u"makeOnboardingWindowKeyAndOrderFront"_s); }

void FakeWindowPort::closeOnboardingWindow()
{
    calls.append(u"closeOnboardingWindow"_s);
    onboardingWindowExists = false;
}

}  // namespace TestSupport
