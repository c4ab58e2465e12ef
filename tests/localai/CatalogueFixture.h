#pragma once

#include "localai/LocalAITestSupport.h"
#include "support/FakeLocalRuntime.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>

namespace LocalAITest {

// A service over the in-process fake runtime (started on a free loopback port), a temporary data
// and home folder, a manual clock and in-memory settings, with the setup log and the "ai-provider"
// log captured.
class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override { runtime.start(); }
    void TearDown() override
    {
        runtime.releasePulls();
        service.reset();
    }

    LocalModelService& make(const std::function<void(LocalModelService::Environment&)>& adjust = {})
    {
        LocalModelService::Environment e = environment(folder, runtime.baseUrl(), clock, breadcrumbs);
        if (adjust)
            adjust(e);
        service = std::make_unique<LocalModelService>(*settings, session(), std::move(e));
        return *service;
    }

    TestSupport::TemporaryFolder folder;
    ManualClock clock;
    Breadcrumbs breadcrumbs;
    LogCapture log;
    TestSupport::FakeLocalRuntime runtime;
    std::unique_ptr<SettingsStore> settings = LocalAITest::settings();
    std::unique_ptr<LocalModelService> service;
};

}  // namespace LocalAITest
