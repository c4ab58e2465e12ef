#include "localai/CatalogueFixture.h"

#include "app/ProviderError.h"
#include "support/Cancellation.h"
#include "support/EventLoop.h"
#include "support/Task.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <thread>

using namespace Qt::StringLiterals;
using LocalAITest::CatalogueFixture;
using TestSupport::FakeLocalRuntime;

namespace {

class PullTest : public CatalogueFixture {
protected:
    LocalModelService& makeRecording()
    {
        LocalModelService& manager = make();
        QObject::connect(&manager, &LocalModelService::phaseChanged, &manager, [this] {
            const LocalModelService::Phase phase = service->phase();
            ASSERT_EQ(phase.kind, LocalModelService::Phase::Kind::downloadingModel);
            percents.push_back(phase.percent ? *phase.percent : -1);
        });
        return manager;
    }

    // Pulls `model`; the error it ended with, or nothing when it finished.
    std::exception_ptr pull(const QString& model, std::stop_token stop = {})
    {
        try {
            LocalAITest::onWorker([&](std::stop_token s) { service->pullModel(model, s); }, stop);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    std::vector<int> percents;  // -1: downloadingModel without a percent
};

std::string progress(const char* total, const char* completed)
{
    std::string line = R"({"status":"pulling 1a2b")";
    if (total)
        line += std::string(R"(,"total":)") + total;
    if (completed)
        line += std::string(R"(,"completed":)") + completed;
    return line + "}";
}

ProviderError providerError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& e) {
        return e;
    } catch (...) {
        ADD_FAILURE() << "not a ProviderError";
    }
    return ProviderError::cancelled();
}

}  // namespace

TEST_F(PullTest, PercentsAreCutFromEachProgressLineAndOtherLinesChangeNothing)
{
    runtime.scriptPull("qwen2.5:7b", {{
                                          R"({"status":"pulling manifest"})",
                                          progress("3", "1"),    // 33
                                          progress("3", "2"),    // 66, cut not rounded
                                          progress("100", "29"), // 28: divided first
                                          progress("100", "57"), // 56
                                          progress("100", "28"), // 28
                                          progress("100", "28"), // the same again: nothing new
                                          progress("0", "5"),
                                          progress(nullptr, "5"),
                                          progress(R"("100")", "5"),
                                          progress("100", R"("5")"),
                                          progress("-10", "5"),
                                          progress("100", "150"), // above 100 is shown
                                          progress("100", "10"),  // and may go down
                                          progress("1e-300", "1e300"),  // no finite percent
                                          progress("1", "1e12"),        // does not fit a whole number
                                          "not json",
                                          "",
                                          "[1,2]",
                                          R"({"error": 7})",  // an error that is not a text
                                          R"({"status":"success"})",
                                      },
                                      true, {}, 200});
    makeRecording();

    EXPECT_EQ(pull(u"qwen2.5:7b"_s), nullptr);
    EXPECT_EQ(percents, (std::vector<int>{-1, 33, 66, 28, 56, 28, 150, 10}));

    const auto requests = runtime.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().path, "/api/pull");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(requests.back().body)).object(),
              (QJsonObject{{u"model"_s, u"qwen2.5:7b"_s}}));
    EXPECT_EQ(breadcrumbs.lines(), QStringList{u"pull qwen2.5:7b"_s});
    EXPECT_TRUE(log.contains(u"Model pull complete: qwen2.5:7b"_s));
}

TEST_F(PullTest, AnErrorLineEndsThePullWithItsSentenceWhateverTheStatus)
{
    struct Case {
        std::string errorLine;
        int status;
        QString text;  // in the breadcrumb
        QString sentence;
    };
    const Case cases[] = {
        {R"({"error":"pull model manifest: file does not exist"})", 200, u"pull model manifest: file does not exist"_s,
         u"Couldn't download the model m:1: pull model manifest: file does not exist. Check your internet connection "
         "and that Ollama is running, then press Retry."_s},
        {R"({"error":"open /home/u/.ollama/id_ed25519: no such file or directory"})", 500,
         u"open /home/u/.ollama/id_ed25519: no such file or directory"_s,
         u"An Ollama already running on this computer has lost its identity key, so it can't download models. Stop it "
         "(sudo systemctl stop ollama when it runs as a service, otherwise end its ollama process) and press Retry. "
         "Lumaret will run its own."_s},
    };
    makeRecording();
    for (const Case& c : cases) {
        runtime.scriptPull("m:1", {{progress("10", "5"), c.errorLine, progress("10", "9")}, false, {}, c.status});
        const std::exception_ptr error = pull(u"m:1"_s);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(providerError(error), ProviderError::localSetupFailed(c.sentence));
        EXPECT_EQ(breadcrumbs.lines().last(), u"pull m:1 error: "_s + c.text);
        EXPECT_TRUE(log.contains(u"Model pull error: "_s));
    }
    // The line after the error was never shown.
    EXPECT_EQ(percents, (std::vector<int>{-1, 50, -1, 50}));
    EXPECT_FALSE(log.contains(u"Model pull complete"_s));
}

// A pull that was refused, answered by something that is not the runtime, or ended before the
// runtime said it succeeded, did not download the model: it fails with a sentence that says so
// instead of passing for a finished pull.
TEST_F(PullTest, ARefusalOrAnAnswerOfPlainTextIsAFailureNotAFinishedPull)
{
    struct Case {
        const char* name;
        FakeLocalRuntime::PullScript script;
        QString text;  // in the breadcrumb and the sentence
    };
    const Case cases[] = {
        {"an error status with a status line", {{R"({"status":"busy"})"}, false, {}, 503},
         u"the local AI server refused the download (HTTP 503)"_s},
        {"an error status with a plain-text body", {{"Internal Server Error"}, false, {}, 500},
         u"the local AI server refused the download (HTTP 500)"_s},
        {"a success status with a plain-text body", {{"404 page not found"}, false, {}, 200},
         u"the local AI server did not answer as Ollama does"_s},
        // The runtime's own lines, but its closing success never came.
        {"progress that ends without success", {{R"({"status":"pulling manifest"})", progress("10", "5")}, false, {}, 200},
         u"the download ended before it finished"_s},
    };
    makeRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.scriptPull("m:2", c.script);
        const std::exception_ptr error = pull(u"m:2"_s);
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(isCancellation(error));
        EXPECT_EQ(providerError(error), ProviderError::localSetupFailed(LocalModelService::pullFailureMessage(c.text, u"m:2"_s)));
        EXPECT_EQ(breadcrumbs.lines().last(), u"pull m:2 error: "_s + c.text);
    }
    EXPECT_FALSE(log.contains(u"Model pull complete"_s));
}

TEST_F(PullTest, CancellingDuringAHeldPullIsACancellationNotAFailure)
{
    runtime.holdPullsAfter(2);
    makeRecording();
    std::stop_source stopSource;
    std::thread canceller([&] {
        if (runtime.waitUntilPullHeld())
            stopSource.request_stop();
    });
    const std::exception_ptr error = pull(u"llama3.2:3b"_s, stopSource.get_token());
    canceller.join();

    EXPECT_TRUE(isCancellation(error));
    // Held after the first progress line (0 %), which may or may not have been read by then.
    EXPECT_TRUE(percents == std::vector<int>{-1} || percents == (std::vector<int>{-1, 0}));
    EXPECT_EQ(breadcrumbs.lines(), QStringList{u"pull llama3.2:3b"_s});
    EXPECT_FALSE(log.contains(u"Model pull complete"_s));
    // The transfer ends on its own worker once it notices the stop, which may come after the call
    // returned; the held answer is let go only then, so the runtime meets a client that has left.
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    runtime.releasePulls();
    EXPECT_TRUE(runtime.models().empty());
}

TEST_F(PullTest, AnAnswerCutOffMidwayIsAnErrorNotAFinishedPull)
{
    runtime.holdPullsAfter(2);
    makeRecording();
    std::thread cutter([&] {
        if (runtime.waitUntilPullHeld())
            runtime.stop();  // the held answer ends without its last chunk
    });
    const std::exception_ptr error = pull(u"llama3.2:3b"_s);
    cutter.join();

    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(isCancellation(error));
    EXPECT_FALSE(log.contains(u"Model pull complete"_s));
}

TEST_F(PullTest, AnAddressThatCannotBeParsedIsNetworkUnavailable)
{
    make([](LocalModelService::Environment& e) { e.runtimeBaseUrl = QUrl(u"http://[1::2::3]:11434"_s); });
    EXPECT_EQ(providerError(pull(u"m"_s)), ProviderError::networkUnavailable());
    EXPECT_EQ(runtime.requests().size(), 0U);
}
