#pragma once

#include "appstate/AppStateFixture.h"
#include "ui/shell/ShellWindowPort.h"

namespace TestSupport {

// The application's state over the desktop's windows (the real main and welcome windows), with
// onboarding done, over a temporary data folder and settings in memory.
class WindowsState final : public AppStateFixture {
public:
    WindowsState()
    {
        SetUp();
        defaults->setBool(true, QStringLiteral("onboardingComplete"));
        defaults->setBool(true, QStringLiteral("didDecideWhatChangedNotice.v1"));
        defaults->setBool(false, QStringLiteral("showWhatChangedNotice.v1"));
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        build(std::move(deps));
    }
    ~WindowsState() override
    {
        port.releaseWindows();
        TearDown();
    }
    void TestBody() override {}

    using AppStateFixture::clock;
    using AppStateFixture::state;
    ShellWindowPort port;
};

}  // namespace TestSupport
