#pragma once

#include "appstate/AppStateFixture.h"
#include "ui/settings/SettingsView.h"

#include <QtWidgets/QApplication>

#include <memory>
#include <stdexcept>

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

    // The window's widget of type T named `name`.
    template <typename T>
    T& child(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }

    std::unique_ptr<SettingsView> window;
};

}  // namespace TestSupport
