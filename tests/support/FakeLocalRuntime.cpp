/*
 * Plays a model runtime over a loopback HTTP server whose handlers read and change one State.
 * Handlers run on the server's threads while a test calls the public methods, so the model list,
 * the scripts and the counters are touched under State::mutex, and State::changed carries news
 * between the two sides. A pull copies its script, streams the lines through passHold(), installs
 * the model and then ends the answer. Chat and delete work on the same list, so a pulled model can
 * be chatted with and removed. Stopping wakes held pulls before the server itself is shut down.
 */
#include "support/FakeLocalRuntime.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <set>

namespace TestSupport {

namespace {

// The compact form contains no line break, which is what lets callers send the result as one line
// of a streamed answer.
std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string errorBody(const std::string& text)
{
    return json({{QStringLiteral("error"), QString::fromStdString(text)}});
}

// The model a request body names: "model", or the older "name".
std::string requestedModel(const httplib::Request& request)
{
    // A body that is not a JSON object parses to an empty one, so the result is an empty string,
    // which the pull handler answers with 400.
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QString model = body.value(QStringLiteral("model")).toString();
    return (model.isEmpty() ? body.value(QStringLiteral("name")).toString() : model).toStdString();
}

std::string progressLine(const std::string& digest, qint64 completed, qint64 total)
{
    // Skips the seven characters of "sha256:" and shows at most twelve of the rest, so
    // "sha256:tiny" gives "pulling tiny".
    return json({{QStringLiteral("status"), QStringLiteral("pulling %1").arg(QString::fromStdString(digest).mid(7, 12))},
                 {QStringLiteral("digest"), QString::fromStdString(digest)},
                 {QStringLiteral("total"), total},
                 {QStringLiteral("completed"), completed}});
}

}  // namespace

// The handlers hold a raw pointer to this object, so it has to outlive the server's activity. The
// destructor therefore calls stop() before m_state is freed.
struct FakeLocalRuntime::State {
    LoopbackHttpServer http;
    bool started = false;

    // Guards the fields below it, and is mutable so that the const isInstalled() can lock it. It
    // is not recursive: install(), isInstalled() and passHold() lock it themselves and must be
    // called without it.
    mutable std::mutex mutex;
    // Notified when a pull becomes held, when pulls are released, when the server stops and when a
    // pull answer is let go. Waiters must recheck their own condition, as all of these share it.
    std::condition_variable changed;
    std::vector<Model> models;
    std::map<std::string, PullScript> pulls;
    std::set<std::string> loaded;  // models that answered a chat, as "/api/ps" lists them
    int tagsStatus = 200;
    // Number of lines to send before a pull pauses; empty means that pulls run through.
    std::optional<std::size_t> holdAfter;
    // Pulls waiting in passHold() at this moment, which is what waitUntilPullHeld() looks at.
    int held = 0;
    // Pull answers not yet let go; see waitUntilPullsAnswered().
    int answering = 0;
    bool stopping = false;

    // Pulling a name that is already listed replaces its digest and keeps its place and remote
    // host, so no duplicate entry appears.
    void install(const std::string& name, const std::string& digest)
    {
        const std::lock_guard lock(mutex);
        const auto it = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.name == name; });
        if (it != models.end())
            it->digest = digest;
        else
            models.push_back({name, digest, {}});
    }

    bool isInstalled(const std::string& name) const
    {
        const std::lock_guard lock(mutex);
        return std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == name; });
    }

    // Waits while pulls are held at line `index`; false when the answer should end (the client left
    // or the server stops).
    bool passHold(std::size_t index, httplib::DataSink& sink)
    {
        std::unique_lock lock(mutex);
        // The index equals the number of lines already written. With a hold after 2, the calls for
        // 0 and 1 return at once and the call for 2 waits before the third line.
        if (!holdAfter || *holdAfter != index)
            return true;
        ++held;
        changed.notify_all();
        while (holdAfter && !stopping) {
            // Wake now and then to notice a client that went away while held.
            changed.wait_for(lock, std::chrono::milliseconds(20));
            if (!sink.is_writable())
                break;
        }
        --held;
        // Leaving the loop with holdAfter still set means that the client went away, so the answer
        // ends without installing anything.
        return !holdAfter && !stopping;
    }
};

FakeLocalRuntime::FakeLocalRuntime() : m_state(std::make_unique<State>())
{
    // The handlers capture this pointer instead of the FakeLocalRuntime, and stay registered
    // across stop() and a later start().
    State* state = m_state.get();
    LoopbackHttpServer& http = state->http;

    http.get("/api/version", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(json({{QStringLiteral("version"), QStringLiteral("0.34.0")}}), "application/json");
    });

    http.get("/api/tags", [state](const httplib::Request&, httplib::Response& response) {
        QJsonArray list;
        int status = 200;
        {
            const std::lock_guard lock(state->mutex);
            status = state->tagsStatus;
            for (const Model& model : state->models) {
                QJsonObject entry{{QStringLiteral("name"), QString::fromStdString(model.name)},
                                  {QStringLiteral("model"), QString::fromStdString(model.name)},
                                  {QStringLiteral("digest"), QString::fromStdString(model.digest)},
                                  {QStringLiteral("size"), 1024}};
                // The remote fields are left out altogether for a local model, so a reader can
                // tell the two kinds apart by their presence.
                if (!model.remoteHost.empty()) {
                    entry.insert(QStringLiteral("remote_host"), QString::fromStdString(model.remoteHost));
                    entry.insert(QStringLiteral("remote_model"), QString::fromStdString(model.name));
                }
                list.append(entry);
            }
        }
        response.status = status;
        response.set_content(json({{QStringLiteral("models"), list}}), "application/json");
    });

    http.get("/api/ps", [state](const httplib::Request&, httplib::Response& response) {
        QJsonArray list;
        {
            const std::lock_guard lock(state->mutex);
            // The set keeps names sorted and unique, so repeated chats with one model still give a
            // single entry.
            for (const std::string& name : state->loaded)
                list.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(name)},
                                        {QStringLiteral("model"), QString::fromStdString(name)}});
        }
        response.set_content(json({{QStringLiteral("models"), list}}), "application/json");
    });

    http.post("/api/pull", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string model = requestedModel(request);
        if (model.empty()) {
            response.status = 400;
            response.set_content(errorBody("model is required"), "application/json");
            return;
        }
        // Copied under the lock, so a later scriptPull() cannot change an answer that is already
        // streaming. A model without a script keeps the defaults: status 200, installed at the
        // end.
        PullScript script;
        {
            const std::lock_guard lock(state->mutex);
            if (const auto it = state->pulls.find(model); it != state->pulls.end())
                script = it->second;
        }
        const std::string digest = script.digest.empty() ? "sha256:" + model : script.digest;
        if (script.lines.empty())
            script.lines = {json({{QStringLiteral("status"), QStringLiteral("pulling manifest")}}),
                            progressLine(digest, 0, 1000), progressLine(digest, 500, 1000),
                            progressLine(digest, 1000, 1000),
                            json({{QStringLiteral("status"), QStringLiteral("success")}})};
        // A failing status sends its lines as one complete body. Such an answer is never held, is
        // not counted in answering and does not install the model.
        if (script.status != 200) {
            std::string body;
            for (const std::string& line : script.lines)
                body += line + "\n";
            response.status = script.status;
            response.set_content(body, "application/json");
            return;
        }
        // The provider runs after this handler has returned, so the script must live on the heap,
        // owned by the provider itself.
        auto shared = std::make_shared<PullScript>(std::move(script));
        {
            // Counted before the provider is handed over, so waitUntilPullsAnswered() cannot see
            // zero between this handler and the first line. The release callback below takes the
            // count back.
            const std::lock_guard lock(state->mutex);
            ++state->answering;
        }
        response.set_chunked_content_provider(
            "application/x-ndjson",
            [state, shared, model, digest](size_t, httplib::DataSink& sink) {
                // A single call of the provider writes the whole answer, which is why the offset
                // argument is ignored.
                for (std::size_t i = 0; i < shared->lines.size(); ++i) {
                    if (!state->passHold(i, sink))
                        return false;
                    const std::string line = shared->lines[i] + "\n";
                    if (!sink.write(line.data(), line.size()))
                        return false;
                }
                // A hold after the last line stops here: the client has every line, but the model
                // is not listed and the answer is still open.
                if (!state->passHold(shared->lines.size(), sink))
                    return false;
                // Listed before the answer ends, so a client that read to the end finds it.
                if (shared->installs)
                    state->install(model, digest);
                sink.done();
                return true;
            },
            // Runs when the answer is let go, whether it ended or its client left.
            [state](bool) {
                const std::lock_guard lock(state->mutex);
                --state->answering;
                state->changed.notify_all();
            });
    });

    http.post("/api/chat", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string model = requestedModel(request);
        // isInstalled() locks the mutex itself, so the lock for the loaded set is taken only after
        // it has returned.
        if (!state->isInstalled(model)) {
            response.status = 404;
            response.set_content(errorBody("model \"" + model + "\" not found, try pulling it first"),
                                 "application/json");
            return;
        }
        {
            const std::lock_guard lock(state->mutex);
            state->loaded.insert(model);
        }
        const QString name = QString::fromStdString(model);
        // The pieces join to "Hello from the local model.", and a last line with empty content and
        // done set to true closes the answer. The request's messages play no part in it.
        std::vector<std::string> lines;
        for (const char* piece : {"Hello", " from", " the local model."})
            lines.push_back(json({{QStringLiteral("model"), name},
                                  {QStringLiteral("message"),
                                   QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                               {QStringLiteral("content"), QString::fromUtf8(piece)}}},
                                  {QStringLiteral("done"), false}}));
        lines.push_back(json({{QStringLiteral("model"), name},
                              {QStringLiteral("message"),
                               QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                           {QStringLiteral("content"), QString()}}},
                              {QStringLiteral("done"), true},
                              {QStringLiteral("done_reason"), QStringLiteral("stop")}}));
        LoopbackHttpServer::respondNdjson(response, lines);
    });

    http.del("/api/delete", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string model = requestedModel(request);
        // Held from the search to the erase, because a pull that installs a model in between could
        // invalidate the iterator.
        const std::lock_guard lock(state->mutex);
        const auto it =
            std::find_if(state->models.begin(), state->models.end(), [&](const Model& m) { return m.name == model; });
        if (it == state->models.end()) {
            response.status = 404;
            response.set_content(errorBody("model '" + model + "' not found"), "application/json");
            return;
        }
        state->models.erase(it);
        state->loaded.erase(model);
        response.status = 200;
    });
}

FakeLocalRuntime::~FakeLocalRuntime() { stop(); }

// The flag is cleared before serving begins; left set from an earlier stop(), it would end held
// pulls at once instead of letting them wait.
void FakeLocalRuntime::start(int port)
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = false;
    }
    m_state->http.start(port);
    m_state->started = true;
}

// The flag is set and the waiters are woken first, since a held pull would otherwise keep its
// server thread busy. The lock is dropped before the server stops because the ending answers need
// it.
void FakeLocalRuntime::stop()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }
    m_state->http.stop();
    m_state->started = false;
}

int FakeLocalRuntime::port() const { return m_state->http.port(); }

QUrl FakeLocalRuntime::baseUrl() const { return m_state->http.baseUrl(); }

void FakeLocalRuntime::setModels(std::vector<Model> models)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->models = std::move(models);
}

std::vector<FakeLocalRuntime::Model> FakeLocalRuntime::models() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->models;
}

// The script stays in force for every later pull of the model until another one replaces it.
void FakeLocalRuntime::scriptPull(const std::string& model, PullScript script)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->pulls[model] = std::move(script);
}

void FakeLocalRuntime::setTagsStatus(int status)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->tagsStatus = status;
}

// With the default five lines, a value of 2 pauses after the manifest line and the 0 % line. A
// value above the number of lines holds nothing.
void FakeLocalRuntime::holdPullsAfter(std::size_t lines)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->holdAfter = lines;
}

// Clearing the value also lets later pulls run through, until holdPullsAfter() is called again.
void FakeLocalRuntime::releasePulls()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->holdAfter.reset();
    m_state->changed.notify_all();
}

// Returns at once if a pull is already held, so the call may come after the hold began; false
// means that the limit passed.
bool FakeLocalRuntime::waitUntilPullHeld(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->held > 0; });
}

// Also true when no pull has arrived yet, so a caller should first know that its request reached
// the server.
bool FakeLocalRuntime::waitUntilPullsAnswered(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->answering == 0; });
}

// Compares the whole path and ignores the method.
int FakeLocalRuntime::received(const std::string& path) const
{
    const auto all = m_state->http.requests();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; }));
}

std::vector<LoopbackHttpServer::RecordedRequest> FakeLocalRuntime::requests() const { return m_state->http.requests(); }

}  // namespace TestSupport
