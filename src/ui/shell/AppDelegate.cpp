#include "ui/shell/AppDelegate.h"

#include "appstate/AppState.h"
#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QCoreApplication>

AppDelegate::AppDelegate(AppState& state, QObject* parent) : QObject(parent), m_state(&state) {}

void AppDelegate::applicationDidFinishLaunching()
{
    Log::app().info(u"Application did finish launching");
    if (Constants::isRunningUnitTests()) {
        Log::app().info(u"Unit-test host detected; skipping UI startup");
        return;
    }
    if (AppState* state = m_state.data())
        state->start();
}

bool AppDelegate::applicationShouldTerminate()
{
    AppState* state = m_state.data();
    if (Constants::isRunningUnitTests() || !state)
        return true;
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
    if (Constants::isRunningUnitTests() || !state)
        return true;
    return state->handleReopen();
}

bool AppDelegate::requestQuit()
{
    if (!applicationShouldTerminate())
        return false;
    applicationWillTerminate();
    QCoreApplication::quit();
    return true;
}
