/*
 * Exercises the fake runtime in both of its forms: the in-process server that a test scripts, and
 * the separate program that reads its address and models from environment variables. A test sets
 * up models or pulls, starts the runtime and talks to its port with a plain HTTP client. It then
 * compares the JSON answers with what was set up, or with the runtime's own record of models and
 * requests. The program is also run with arguments and addresses it must refuse, and its exit
 * codes are compared.
 */
#include "support/FakeLocalRuntime.h"

#include "BuildPaths.h"

#include "support/ChildProcess.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcessEnvironment>

#include <gtest/gtest.h>

#include <httplib.h>

#include <future>

using TestSupport::FakeLocalRuntime;

namespace {

// How long the program may take to start, answer or end. Only a hang reaches it: under the
// sanitizer on a busy machine a start alone takes more than ten seconds.
constexpr int childLimitMs = 120'000;

QJsonObject parse(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

// An unanswered request and an empty model list both give an empty result, so a test that expects
// no names should also know that the runtime answers.
QStringList listedNames(httplib::Client& client)
{
    const auto result = client.Get("/api/tags");
    QStringList names;
    if (!result)
        return names;
    for (const auto& model : parse(result->body).value(QStringLiteral("models")).toArray())
        names.append(model.toObject().value(QStringLiteral("name")).toString());
    return names;
}

// Takes the port that a throwaway server was given. The server must be stopped before the number
// is used, because the program under test has to listen on that same port.
int freePort()
{
    TestSupport::LoopbackHttpServer probe;
    probe.start();
    const int port = probe.port();
    probe.stop();
    return port;
}

}  // namespace

TEST(FakeLocalRuntimeTest, ListsModelsWithRemoteHostsAndAnswersWithTheConfiguredStatus)
{
    FakeLocalRuntime runtime;
    // The third value is the remote host. It is empty for the first model, whose entry must then
    // lack the "remote_host" key altogether; the second model's entry carries it.
    runtime.setModels({{"llama3.2:3b", "sha256:aa", {}}, {"gpt-oss:120b-cloud", "sha256:bb", "https://ollama.com"}});
    runtime.start();
    httplib::Client client("127.0.0.1", runtime.port());

    auto result = client.Get("/api/tags");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const QJsonArray models = parse(result->body).value(QStringLiteral("models")).toArray();
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].toObject().value(QStringLiteral("digest")).toString(), QStringLiteral("sha256:aa"));
    EXPECT_FALSE(models[0].toObject().contains(QStringLiteral("remote_host")));
    EXPECT_EQ(models[1].toObject().value(QStringLiteral("remote_host")).toString(), QStringLiteral("https://ollama.com"));

    // The configured status replaces only the status: the body still lists both models, so a
    // client that reads the body without looking at the status would take this for a good answer.
    runtime.setTagsStatus(500);
    result = client.Get("/api/tags");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(parse(result->body).value(QStringLiteral("models")).toArray().size(), 2);
    // The request answered with 500 is counted too.
    EXPECT_EQ(runtime.received("/api/tags"), 2);
}

TEST(FakeLocalRuntimeTest, PullStreamsItsLinesThenListsTheModelOnlyWhenItInstalls)
{
    FakeLocalRuntime runtime;
    // A script holds the lines to stream, whether the model is installed at the end (false here)
    // and the HTTP status. This pull reports its error in a streamed line, while the next one
    // fails by its status.
    runtime.scriptPull("broken", {{R"({"error":"pull model manifest: file does not exist"})"}, false, {}, 200});
    runtime.scriptPull("refused", {{R"({"error":"busy"})"}, false, {}, 500});
    runtime.start();
    httplib::Client client("127.0.0.1", runtime.port());

    std::string streamed;
    // "fresh" has no script, so it gets the default pull: progress lines, then success, then a
    // place in the model list.
    auto result = client.Post("/api/pull", httplib::Headers{}, std::string(R"({"model":"fresh"})"),
                              "application/json");
    ASSERT_TRUE(result);
    streamed = result->body;
    EXPECT_NE(streamed.find("\"completed\":500"), std::string::npos);
    EXPECT_NE(streamed.find("{\"status\":\"success\"}\n"), std::string::npos);
    EXPECT_EQ(listedNames(client), QStringList{QStringLiteral("fresh")});

    result = client.Post("/api/pull", std::string(R"({"model":"broken"})"), "application/json");
    ASSERT_TRUE(result);
    // The script gave the line without a line break; the runtime ends the streamed line with one.
    EXPECT_EQ(result->body, "{\"error\":\"pull model manifest: file does not exist\"}\n");
    result = client.Post("/api/pull", std::string(R"({"model":"refused"})"), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    // Neither failed pull added its name, so the list is the same as after the first pull.
    EXPECT_EQ(listedNames(client), QStringList{QStringLiteral("fresh")});
}

TEST(FakeLocalRuntimeTest, HeldPullWaitsForReleaseAndAStopEndsAHeldPull)
{
    FakeLocalRuntime runtime;
    runtime.holdPullsAfter(2);
    runtime.start();

    // The request returns only when the pull has ended, so it runs on its own thread while this
    // one inspects and releases the held pull.
    auto pull = std::async(std::launch::async, [port = runtime.port()] {
        httplib::Client client("127.0.0.1", port);
        const auto result = client.Post("/api/pull", std::string(R"({"model":"held"})"), "application/json");
        return result ? result->body : std::string("no answer");
    });
    // Once the pull is known to be held, the empty model list below is certain and doesn't depend
    // on timing.
    ASSERT_TRUE(runtime.waitUntilPullHeld());
    EXPECT_TRUE(runtime.models().empty());
    runtime.releasePulls();
    EXPECT_NE(pull.get().find("success"), std::string::npos);
    ASSERT_EQ(runtime.models().size(), 1U);
    // A pulled model without a script gets "sha256:" and its name as its digest.
    EXPECT_EQ(runtime.models()[0].digest, "sha256:held");

    // A pull still held when the runtime stops ends without installing.
    runtime.holdPullsAfter(1);
    auto second = std::async(std::launch::async, [port = runtime.port()] {
        httplib::Client client("127.0.0.1", port);
        return client.Post("/api/pull", std::string(R"({"model":"never"})"), "application/json").error();
    });
    ASSERT_TRUE(runtime.waitUntilPullHeld());
    // The stop has to come before waiting for the second request: nothing releases that pull, so
    // only the stop can end it.
    runtime.stop();
    second.get();
    // The one model is still "held" from the first pull; "never" was not added.
    EXPECT_EQ(runtime.models().size(), 1U);
}

TEST(FakeLocalRuntimeTest, ChatAndDeleteAnswerForInstalledModelsAndErrorsOtherwise)
{
    FakeLocalRuntime runtime;
    runtime.setModels({{"qwen3:8b", "sha256:q", {}}});
    runtime.start();
    httplib::Client client("127.0.0.1", runtime.port());

    auto result = client.Post("/api/chat", std::string(R"({"model":"qwen3:8b","messages":[]})"), "application/json");
    ASSERT_TRUE(result);
    EXPECT_NE(result->body.find("\"done\":true"), std::string::npos);
    // The model that was just chatted with shows up in the list at /api/ps.
    EXPECT_NE(client.Get("/api/ps")->body.find("qwen3:8b"), std::string::npos);
    EXPECT_EQ(client.Get("/api/version")->status, 200);

    result = client.Post("/api/chat", std::string(R"({"model":"absent"})"), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_TRUE(parse(result->body).contains(QStringLiteral("error")));

    // The same request is sent twice: the first removes the model and gets 200, the second no
    // longer finds it and gets 404.
    EXPECT_EQ(client.Delete("/api/delete", std::string(R"({"model":"qwen3:8b"})"), "application/json")->status, 200);
    EXPECT_EQ(client.Delete("/api/delete", std::string(R"({"model":"qwen3:8b"})"), "application/json")->status, 404);
    EXPECT_TRUE(listedNames(client).isEmpty());
}

TEST(FakeLocalRuntimeTest, ProgramHonoursItsHostVariableAndEndsCleanlyOnTerminate)
{
    struct Case {
        QStringList arguments;
        QString host;
        int exitCode;
    };
    const Case refused[] = {
        {{QStringLiteral("run")}, QStringLiteral("127.0.0.1:1"), 1},
        {{}, QStringLiteral("127.0.0.1:1"), 1},
        {{QStringLiteral("serve")}, QStringLiteral("0.0.0.0:1"), 2},
        {{QStringLiteral("serve")}, QStringLiteral("localhost:1"), 2},
    };
    for (const Case& c : refused) {
        TestSupport::ChildProcess process;
        // Starts from this process's own environment, because setting an environment replaces the
        // inherited one as a whole.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OLLAMA_HOST"), c.host);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(FAKE_RUNTIME_PROGRAM), c.arguments);
        ASSERT_TRUE(process.waitForFinished(childLimitMs));
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.host.toStdString();
    }

    const int port = freePort();
    TestSupport::ChildProcess serve;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:%1").arg(port));
    // Entries are separated by commas, and "=" separates a name from its digest because names
    // contain colons themselves. The second entry has no digest.
    environment.insert(QStringLiteral("FAKE_OLLAMA_MODELS"), QStringLiteral("llama3.2:3b=sha256:one,qwen3:8b"));
    serve.setProcessEnvironment(environment);
    serve.setProcessChannelMode(QProcess::MergedChannels);  // the start line is on standard error
    serve.start(QStringLiteral(FAKE_RUNTIME_PROGRAM), {QStringLiteral("serve")});
    ASSERT_TRUE(serve.waitForReadyRead(childLimitMs));  // the start line is written once it listens
    // The start line arrives here only because the two output channels were merged above.
    const QByteArray line = serve.readAllStandardOutput();
    EXPECT_TRUE(line.contains("level=WARN")) << line.toStdString();

    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(listedNames(client), (QStringList{QStringLiteral("llama3.2:3b"), QStringLiteral("qwen3:8b")}));
    const QJsonArray models = parse(client.Get("/api/tags")->body).value(QStringLiteral("models")).toArray();
    // An entry without "=" gets a digest made from its name: "qwen3:8b" becomes "sha256:qwen3:8b".
    EXPECT_EQ(models[1].toObject().value(QStringLiteral("digest")).toString(), QStringLiteral("sha256:qwen3:8b"));

    // On Unix this sends SIGTERM. A program that did not handle the signal would be reported as a
    // crash, so a normal exit with code 0 shows that it shut down by itself.
    serve.terminate();
    ASSERT_TRUE(serve.waitForFinished(childLimitMs));
    EXPECT_EQ(serve.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serve.exitCode(), 0);
}
