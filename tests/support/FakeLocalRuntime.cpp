#include "support/FakeLocalRuntime.h"

namespace TestSupport {

struct FakeLocalRuntime::State {
    LoopbackHttpServer http;
};

FakeLocalRuntime::FakeLocalRuntime() : m_state(std::make_unique<State>()) {}
FakeLocalRuntime::~FakeLocalRuntime() = default;
void FakeLocalRuntime::start(int) {}
void FakeLocalRuntime::stop() {}
int FakeLocalRuntime::port() const { return 0; }
QUrl FakeLocalRuntime::baseUrl() const { return {}; }
void FakeLocalRuntime::setModels(std::vector<Model>) {}
std::vector<FakeLocalRuntime::Model> FakeLocalRuntime::models() const { return {}; }
void FakeLocalRuntime::scriptPull(const std::string&, PullScript) {}
void FakeLocalRuntime::setTagsStatus(int) {}
void FakeLocalRuntime::holdPullsAfter(std::size_t) {}
void FakeLocalRuntime::releasePulls() {}
bool FakeLocalRuntime::waitUntilPullHeld(std::chrono::milliseconds) { return false; }
int FakeLocalRuntime::received(const std::string&) const { return 0; }
std::vector<LoopbackHttpServer::RecordedRequest> FakeLocalRuntime::requests() const { return {}; }

}  // namespace TestSupport
