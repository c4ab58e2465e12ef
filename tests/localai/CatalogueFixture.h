#pragma once

#include "localai/LocalAITestSupport.h"
#include "support/FakeLocalRuntime.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

namespace LocalAITest {

// The lines written to the "ai-provider" log while it lives.
class AiProviderLog {
public:
    AiProviderLog()
    {
        const std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&AiProviderLog::handle);
    }
    ~AiProviderLog()
    {
        const std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    AiProviderLog(const AiProviderLog&) = delete;
    AiProviderLog& operator=(const AiProviderLog&) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(mutex());
        return m_lines;
    }
    bool contains(const QString& text) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
    }

private:
    static AiProviderLog*& current()
    {
        static AiProviderLog* capture = nullptr;
        return capture;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const std::lock_guard lock(mutex());
        if (current() && context.category && QByteArray(context.category).endsWith("ai-provider"))
            current()->m_lines.append(message);
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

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
    AiProviderLog log;
    TestSupport::FakeLocalRuntime runtime;
    std::unique_ptr<SettingsStore> settings = LocalAITest::settings();
    std::unique_ptr<LocalModelService> service;
};

}  // namespace LocalAITest
