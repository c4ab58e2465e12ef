#pragma once

#include "appstate/AppStateFixture.h"
#include "ui/settings/SettingsView.h"

#include <QtWidgets/QApplication>

#include <memory>

namespace TestSupport {

// The settings window over a test-host state, shown and active as a user opens it. What a test
// sets on the state before the window is made goes in beforeWindow().
class SettingsWindowFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        buildTestHost();
        beforeWindow();
        window = std::make_unique<SettingsView>(*state);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override
    {
        window.reset();
        AppStateFixture::TearDown();
    }
    virtual void beforeWindow() {}

    std::unique_ptr<SettingsView> window;
};

}  // namespace TestSupport
