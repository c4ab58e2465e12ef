/*
 * Starts each test from stored settings that say the welcome is not done, then builds the model
 * and its window over that state, so a test can drive one and check the other.
 */
#pragma once

#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/ShellWindowPort.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QPushButton>

#include <memory>

namespace TestSupport {

// A first start over the desktop's windows (offscreen), with the onboarding window built by the
// test over a model whose computer search reports what the test says.
class OnboardingViewFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        // Stored before build(), so the state is created with these values in place.
        defaults->setBool(false, QStringLiteral("onboardingComplete"));
        defaults->setBool(true, QStringLiteral("didDecideWhatChangedNotice.v1"));
        defaults->setBool(false, QStringLiteral("showWhatChangedNotice.v1"));
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        build(std::move(deps));
        model = new OnboardingViewModel(*state, discovery);
        view = std::make_unique<OnboardingView>(*model);
        // The view is constructed from the model, so it can only adopt it afterwards; from here
        // the view owns it.
        model->setParent(view.get());
        view->show();
    }
    void TearDown() override
    {
        // Also deletes the model, the view's child, before the base class tears down.
        view.reset();
        port.releaseWindows();
        AppStateFixture::TearDown();
    }

    QPushButton* primary() const { return view->navigationBar()->primaryButton(); }
    QWidget* page() const { return view->currentPage(); }
    // Handles events already pending without waiting; for a server's answer tests use
    // processEventsUntil.
    void settle() { QCoreApplication::processEvents(); }

    ShellWindowPort port;
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    OnboardingViewModel* model = nullptr;
    std::unique_ptr<OnboardingView> view;
};

}  // namespace TestSupport
