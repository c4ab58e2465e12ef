/*
 * Stands in for a service discovery backend without touching a network. Each browser or resolver
 * it creates shares a record with the backend, which notes the calls made on the object and holds
 * the handlers it was given. Browsers report nothing by themselves, while a resolver may carry an
 * answer chosen at its creation and deliver it when started.
 */
#include "platform/zeroconf/FakeServiceBrowserBackend.h"

namespace {

class FakeServiceBrowser final : public ServiceBrowser {
public:
    explicit FakeServiceBrowser(std::shared_ptr<FakeServiceBrowserBackend::Record> record)
        : m_record(std::move(record))
    {
    }
    // The backend holds the record too, so this flag can still be read once the browser is gone.
    ~FakeServiceBrowser() override { m_record->destroyed = true; }
    void start() override { m_record->started = true; }
    void cancel() override { m_record->cancelled = true; }

private:
    std::shared_ptr<FakeServiceBrowserBackend::Record> m_record;
};

class FakeServiceResolver final : public ServiceResolver {
public:
    FakeServiceResolver(std::shared_ptr<FakeServiceBrowserBackend::ResolverRecord> record,
                        std::optional<std::optional<ServiceResolution>> answer)
        : m_record(std::move(record))
        , m_answer(std::move(answer))
    {
    }
    ~FakeServiceResolver() override { m_record->destroyed = true; }
    void start() override
    {
        // Set before answering, so that code run by the answer already sees the resolver as
        // started; the answer is given before start() returns.
        m_record->started = true;
        // The handler may destroy this resolver: nothing of it is touched afterwards.
        if (m_answer)
            m_record->answer(*m_answer);
    }
    void cancel() override { m_record->cancelled = true; }

private:
    std::shared_ptr<FakeServiceBrowserBackend::ResolverRecord> m_record;
    // The outer level says whether to answer at all, the inner one what: an engaged outer with an
    // empty inner reports that the service cannot be resolved.
    std::optional<std::optional<ServiceResolution>> m_answer;  // none: held for the test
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

// Searches from the newest record back, so of two browsers for one type the second is returned,
// even if cancelled or destroyed; null when the type was never browsed.
std::shared_ptr<FakeServiceBrowserBackend::Record> FakeServiceBrowserBackend::latest(const QString& type) const
{
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if ((*it)->type == type)
            return *it;
    }
    return nullptr;
}

std::unique_ptr<ServiceResolver> FakeServiceBrowserBackend::createResolver(const ServiceBrowseResult& service,
                                                                           ServiceResolver::Handler onResolved)
{
    auto record = std::make_shared<ResolverRecord>();
    record->service = service;
    record->onResolved = std::move(onResolved);
    m_resolverRecords.push_back(record);
    // Matched by service name alone, and settled now: a later change to `resolutions` or
    // `holdUnnamed` does not reach this resolver. A name without an entry is held if `holdUnnamed`
    // is set, otherwise answered as unresolvable.
    std::optional<std::optional<ServiceResolution>> answer;
    if (const auto named = resolutions.find(service.name); named != resolutions.end())
        answer = named->second;
    else if (!holdUnnamed)
        answer = std::optional<ServiceResolution>();
    return std::make_unique<FakeServiceResolver>(record, std::move(answer));
}
