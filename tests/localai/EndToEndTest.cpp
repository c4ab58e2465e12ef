// The whole setup on a computer with no runtime: the pinned release is downloaded from a loopback
// server, checked, unpacked, started as our child, awaited, asked for the model, and the settings
// point at it; stopping it ends the child.

#include "localai/ServiceFixture.h"
#include "localai/TestArchive.h"

#include "BuildPaths.h"

#include "localai/RuntimeListener.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QCryptographicHash>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LocalAITest {
namespace {

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The phases with percents left out and repeats folded: the stages a user saw.
std::vector<std::string> stages(const std::vector<std::string>& phases)
{
    std::vector<std::string> result;
    for (std::string phase : phases) {
        if (phase.rfind("downloading", 0) == 0)
            phase = phase.substr(0, phase.find('('));
        if (result.empty() || result.back() != phase)
            result.push_back(phase);
    }
    return result;
}

class EndToEndTest : public ServiceFixture {};

TEST_F(EndToEndTest, ASetupWithNothingInstalledDownloadsStartsAndPullsThenEndsReady)
{
    QFile program(QString::fromUtf8(FAKE_RUNTIME_PROGRAM));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray executable = program.readAll();
    const QByteArray archive =
        TestArchive::build({TestArchive::folder("bin"), TestArchive::file("bin/ollama", executable, 0755)});

    TestSupport::LoopbackHttpServer releases;
    releases.get("/releases/ollama-linux-amd64.tgz", [&archive](const httplib::Request&, httplib::Response& response) {
        response.set_content(archive.toStdString(), "application/gzip");
    });
    releases.start();

    // Nothing answers on the runtime's port, and no runtime is installed.
    runtime.stop();
    writeIdentityKey();
    WatchedClock watched;
    make([&](Environment& e) {
        e.release.archiveUrl = QUrl(releases.baseUrl().toString() + u"/releases/ollama-linux-amd64.tgz"_s);
        e.release.archiveSha256 = sha256(archive);
        e.release.executableSha256 = sha256(executable);
        e.makeDownloadSession = [] { return session(); };
        // Whether the server is ours is read from the kernel's tables, as in the application.
        e.listenerOwner = [port = quint16(runtime.port())] { return RuntimeListener::owner(port); };
        e.currentUser = uint(::getuid());
        holdWaitsUntilTheRuntimeListens(e, watched);
    });
    ASSERT_FALSE(service->findRuntime());
    settings->setBaseURLString(u"https://api.example.com/v1"_s);

    onWorker([this](std::stop_token stop) { service->runSetup(stop); });

    EXPECT_EQ(stages(phases), (std::vector<std::string>{"downloadingRuntime", "startingRuntime", "downloadingModel",
                                                        "ready(llama3.2:3b)"}));
    // The runtime the setup talked to ("http://localhost:11434/v1" on this computer).
    EXPECT_EQ(settings->baseURLString(), runtime.baseUrl().toString() + u"/v1"_s);
    EXPECT_EQ(settings->model(), u"llama3.2:3b"_s);
    EXPECT_EQ(settings->providerName(), u"Local model (this computer)"_s);
    EXPECT_TRUE(logged(u"runtime started; waiting for the server"_s));
    EXPECT_TRUE(logged(u"ready: llama3.2:3b"_s));
    EXPECT_FALSE(logged(u"FAILED"_s));

    // The managed copy runs as our child and holds the model now.
    EXPECT_EQ(service->findRuntime(), service->managedRuntimePath());
    ASSERT_NE(service->serveProcess(), nullptr);
    EXPECT_EQ(service->serveProcess()->program(), service->managedRuntimePath());
    EXPECT_EQ(onWorker([this](std::stop_token stop) { return service->installedModels(stop); }),
              std::optional<QStringList>(QStringList{u"llama3.2:3b"_s}));
    EXPECT_EQ(service->modelPins().digests.value(u"llama3.2:3b"_s), u"sha256:llama3.2:3b"_s)
        << "the new model's fingerprint is pinned";

    const qint64 pid = service->serveProcess()->processId();
    service->stopRuntime();
    EXPECT_EQ(service->serveProcess(), nullptr);
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the runtime is gone";
    EXPECT_FALSE(onWorker([this](std::stop_token stop) { return service->isServerUp(stop); }));
}

}  // namespace
}  // namespace LocalAITest
