#include "appstate/AppStateFixture.h"

#include "support/FakeLocalRuntime.h"

using namespace Qt::StringLiterals;

// Apart from the rest of the fixture: the benchmarks build the fixture from the tests' sources
// without the loopback runtime.
namespace TestSupport {

LocalModelService::Environment AppStateFixture::localModelEnvironment(const FakeLocalRuntime& runtime)
{
    LocalModelService::Environment environment = LocalModelService::Environment::system();
    environment.runtimeBaseUrl = runtime.baseUrl();
    environment.runtimeListenAddress = u"127.0.0.1:"_s + QString::number(runtime.port());
    environment.runtimePlaces = {};
    environment.searchPath = {};
    environment.dataFolder = data.path();
    environment.homeFolder = data.filePath(u"home"_s);
    environment.currentUser = 1000;
    environment.listenerOwner = [] { return std::optional<uint>(1000); };
    environment.refreshAtStart = false;
    environment.clock = &clock;
    environment.breadcrumb = {};
    return environment;
}

}  // namespace TestSupport
