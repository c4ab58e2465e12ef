#include "ui/shell/AppDelegate.h"

#include "appstate/AppState.h"
#include "appstate/WindowPort.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

namespace {

// Closes a window that runs modally as the user cancels it: Escape (a message box answers with its
// cancel button, a dialog is rejected), else its close button. A window that refuses both (the
// notice, which only "Got it" dismisses) is closed without an answer, and false says so. Its
// caller sees the answer once control returns to it.
bool cancel(QWidget& window)
{
    QPointer<QWidget> guarded(&window);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &escape);
    if (QWidget* open = guarded.data(); open && open->isVisible())
        open->close();
    QWidget* still = guarded.data();
    if (!still || !still->isVisible())
        return true;
    if (auto* dialog = qobject_cast<QDialog*>(still))
        dialog->done(QDialog::Rejected);
    else
        still->hide();
    return false;
}

// Every window of the application that runs modally, cancelled from the front one back; the ones
// closed without an answer.
QList<QPointer<QWidget>> cancelModalWindows()
{
    QList<QPointer<QWidget>> setAside;
    QList<QPointer<QWidget>> tried;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->isVisible() || tried.contains(modal))
            break;
        tried.append(modal);
        if (!cancel(*modal))
            setAside.append(modal);
    }
    // Window-modal ones over a window behind (a sheet of Settings, the notice of the main window).
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowModality() != Qt::NonModal && !cancel(*window))
            setAside.append(window);
    }
    return setAside;
}

// Shows again, in front of the window each belongs to, the windows a quit closed without an answer
// that are still there and still hidden (a window of the application may have dropped one meanwhile).
void bringBack(const QList<QPointer<QWidget>>& setAside)
{
    for (const QPointer<QWidget>& guarded : setAside) {
        QWidget* window = guarded.data();
        if (!window || window->isVisible())
            continue;
        QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        WindowFront::present(*window, owner);
    }
}

}  // namespace

AppDelegate::AppDelegate(AppState& state, QObject* parent)
    : AppDelegate(state, Constants::isRunningUnitTests(), parent)
{
}

AppDelegate::AppDelegate(AppState& state, bool testHost, QObject* parent)
    : QObject(parent), m_state(&state), m_testHost(testHost)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    Log::app().info(u"Application did finish launching");
    if (m_testHost) {
        Log::app().info(u"Unit-test host detected; skipping UI startup");
        return;
    }
    if (AppState* state = m_state.data())
        state->start();
}

bool AppDelegate::applicationShouldTerminate()
{
    AppState* state = m_state.data();
    if (m_testHost || !state)
        return true;
    if (m_asking) {
        bringQuestionToFront();
        return false;
    }
    const QScopedValueRollback asking(m_asking, true);
    return state->confirmTermination();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    Log::app().info(u"Application will terminate");
    if (AppState* state = m_state.data())
        state->prepareForTermination();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    AppState* state = m_state.data();
    if (m_testHost || !state)
        return true;
    return state->handleReopen();
}

bool AppDelegate::requestQuit()
{
    if (m_terminated)
        return true;
    if (m_asking) {
        bringQuestionToFront();
        return false;
    }
    // Nothing may wait for an answer once the application goes, and the question comes in front of
    // nothing else of ours.
    QList<QPointer<QWidget>> setAside;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        setAside = cancelModalWindows();
    if (!applicationShouldTerminate()) {
        // The quit was cancelled: what it closed without an answer (the notice) is back as it was.
        bringBack(setAside);
        return false;
    }
    terminate();
    return true;
}

void AppDelegate::terminate()
{
    applicationWillTerminate();
    QCoreApplication::exit(0);
    // Asked before the event loop runs, the exit would be forgotten when it starts: it is asked
    // again from within it.
    if (QThread::currentThread()->loopLevel() == 0)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void AppDelegate::bringQuestionToFront()
{
    Log::app().info(u"Quit asked again while its question is up; the question comes to the front");
    if (AppState* state = m_state.data())
        state->windows().activateApplication();
}
