#include "platform/zeroconf/FakeServiceBrowserBackend.h"

namespace {

class FakeServiceBrowser final : public ServiceBrowser {
public:
    explicit FakeServiceBrowser(std::shared_ptr<FakeServiceBrowserBackend::Record> record)
        : m_record(std::move(record))
    {
    }
    ~FakeServiceBrowser() override { m_record->destroyed = true; }
    void start() override { m_record->started = true; }
    void cancel() override { m_record->cancelled = true; }

private:
    std::shared_ptr<FakeServiceBrowserBackend::Record> m_record;
};

}  // namespace

std::unique_ptr<ServiceBrowser> FakeServiceBrowserBackend::createBrowser(const QString& type, const QString& domain,
                                                                         ServiceBrowser::ResultsHandler onResults,
                                                                         ServiceBrowser::StateHandler onState)
{
    auto record = std::make_shared<Record>();
    record->type = type;
    record->domain = domain;
    record->onResults = std::move(onResults);
    record->onState = std::move(onState);
    m_records.push_back(record);
    return std::make_unique<FakeServiceBrowser>(record);
}

std::shared_ptr<FakeServiceBrowserBackend::Record> FakeServiceBrowserBackend::latest(const QString& type) const
{
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if ((*it)->type == type)
            return *it;
    }
    return nullptr;
}
