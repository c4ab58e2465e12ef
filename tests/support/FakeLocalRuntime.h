#pragma once

#include "support/LoopbackHttpServer.h"

#include <QtCore/QUrl>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// A stand-in for the local model runtime: its HTTP interface on 127.0.0.1 (a free port, or the one
// asked for), speaking the runtime's API as the application uses it: "/api/version", "/api/tags",
// "/api/pull" with streamed progress lines, "/api/chat", "/api/delete" and "/api/ps". The program
// fake_ollama runs one as a child process ("fake_ollama serve", listening where OLLAMA_HOST says).
class FakeLocalRuntime {
public:
    struct Model {
        std::string name;
        std::string digest;
        std::string remoteHost;  // empty: a model held on this computer
    };

    // How the runtime answers a pull of one model.
    struct PullScript {
        // Answer lines, each one JSON object (or anything, to test the reader). Empty: progress
        // lines at 0, 50 and 100 % and {"status":"success"}.
        std::vector<std::string> lines;
        // Whether the model is listed once the answer has ended.
        bool installs = true;
        std::string digest;  // its digest then; "sha256:" and the name when empty
        int status = 200;
    };

    FakeLocalRuntime();
    ~FakeLocalRuntime();
    FakeLocalRuntime(const FakeLocalRuntime&) = delete;
    FakeLocalRuntime& operator=(const FakeLocalRuntime&) = delete;

    // Starts serving on `port` (0: a free one); returns once connections are accepted.
    void start(int port = 0);
    void stop();
    int port() const;
    QUrl baseUrl() const;  // http://127.0.0.1:<port>

    void setModels(std::vector<Model> models);
    std::vector<Model> models() const;
    void scriptPull(const std::string& model, PullScript script);
    // The model list answers with this status (its body stays a valid list).
    void setTagsStatus(int status);

    // Holds every pull answer after `lines` lines until releasePulls(); for cancelling mid-pull.
    void holdPullsAfter(std::size_t lines);
    void releasePulls();
    bool waitUntilPullHeld(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until every pull answer has been let go. A client that left at an error line returns
    // before its answer has ended, and that end may still list the model.
    bool waitUntilPullsAnswered(std::chrono::milliseconds limit = std::chrono::seconds(10));

    int received(const std::string& path) const;
    std::vector<LoopbackHttpServer::RecordedRequest> requests() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace TestSupport
