/*
 * Checks how the local model service chooses, names and finds its models, and how it words a
 * failed download. The pure rules are called as static functions over tables of cases, several of
 * them at a bound and one byte below it. Tests that need a service build it through the fixture's
 * make(), then change the free space or the runtime's answers and ask the same service again. For
 * installed models, no value means that the list couldn't be read, while an empty list means that
 * there are none.
 */
#include "localai/CatalogueFixture.h"
#include "localai/LocalSetupError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>

using namespace Qt::StringLiterals;
using LocalAITest::CatalogueFixture;
using TestSupport::FakeLocalRuntime;

namespace {

// Unsigned like the memory sizes; the disk cases cast it to qint64, since free space is signed and
// may come in as a negative number.
constexpr quint64 gib = 1ULL << 30;

// Text that doesn't parse, or holds no array, gives an empty list without an error, and an array
// item that is no object becomes an empty object.
QList<QJsonObject> entries(const char* json)
{
    QList<QJsonObject> list;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array())
        list.append(value.toObject());
    return list;
}

}  // namespace

// Memory is compared in bytes: 14 GiB still takes qwen2.5:7b, one byte less drops to llama3.2:3b.
// Without Apple silicon even 64 GiB gets no more than llama3.2:3b, and a memory size of 0 gives
// llama3.2:1b instead of an error.
TEST(CatalogueTest, RecommendsByMemoryAndProcessorWithEachBoundInTheHigherRow)
{
    struct Case {
        quint64 memory;
        bool appleSilicon;
        const char16_t* model;
    };
    const Case cases[] = {
        {16 * gib, true, u"qwen2.5:7b"},      {14 * gib, true, u"qwen2.5:7b"},   {14 * gib - 1, true, u"llama3.2:3b"},
        {8 * gib, true, u"llama3.2:3b"},      {36 * gib, true, u"qwen2.5:14b"},  {30 * gib, true, u"qwen2.5:14b"},
        {4 * gib, true, u"llama3.2:1b"},      {7 * gib, true, u"llama3.2:3b"},   {7 * gib - 1, false, u"llama3.2:1b"},
        {64 * gib, false, u"llama3.2:3b"},    {16 * gib, false, u"llama3.2:3b"}, {0, false, u"llama3.2:1b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalModelService::recommendedModel(c.memory, c.appleSilicon), QString::fromUtf16(c.model))
            << c.memory << " bytes, apple silicon " << c.appleSilicon;
}

// 4.7 GiB is 5,046,586,572.8 bytes and is expected as 5,046,586,572: the fraction is dropped, not
// rounded. Names are matched with their case, so QWEN2.5:7B gets 5 GiB, the same as the empty
// name.
TEST(CatalogueTest, DownloadSizesAreTheGibibyteFiguresCutToWholeBytes)
{
    const std::pair<const char16_t*, qint64> cases[] = {
        {u"qwen2.5:14b", 9'663'676'416}, {u"qwen2.5:7b", 5'046'586'572}, {u"llama3.2:3b", 2'147'483'648},
        {u"llama3.2:1b", 1'395'864'371}, {u"gemma3:4b", 3'543'348'019},  {u"mistral:7b", 5'368'709'120},
        {u"", 5'368'709'120},             {u"QWEN2.5:7B", 5'368'709'120},
    };
    for (const auto& [model, bytes] : cases)
        EXPECT_EQ(LocalModelService::downloadSize(QString::fromUtf16(model)), bytes) << QString::fromUtf16(model).toStdString();
}

TEST(CatalogueTest, DiskLadderStartsAtTheRecommendationAndNeedsTwoGibibytesToSpare)
{
    struct Case {
        const char16_t* recommended;
        qint64 freeBytes;
        std::optional<QString> chosen;
    };
    // A model fits when the free space is at least its download size plus 2 GiB: qwen2.5:7b needs
    // 5,046,586,572 + 2,147,483,648 = 7,194,070,220 bytes. With 5 GiB it doesn't fit, but
    // llama3.2:3b, which needs 4 GiB, does. From llama3.2:3b with 3 GiB the next step,
    // llama3.2:1b, needs about 3.3 GiB, so the result has no value.
    const Case cases[] = {
        {u"qwen2.5:7b", 5 * qint64(gib), u"llama3.2:3b"_s},
        {u"qwen2.5:7b", 7'194'070'220, u"qwen2.5:7b"_s},  // exactly the size plus the headroom
        {u"qwen2.5:7b", 7'194'070'219, u"llama3.2:3b"_s},
        {u"qwen2.5:7b", 100 * qint64(gib), u"qwen2.5:7b"_s},  // never climbs above the recommendation
        {u"qwen2.5:14b", 11'811'160'064, u"qwen2.5:14b"_s},
        {u"llama3.2:1b", 3'543'348'019, u"llama3.2:1b"_s},
        {u"llama3.2:1b", 3'543'348'018, std::nullopt},
        {u"llama3.2:3b", 3 * qint64(gib), std::nullopt},
        {u"something-else", 12 * qint64(gib), u"qwen2.5:14b"_s},  // unknown: the ladder's top
        {u"llama3.2:3b", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalModelService::modelsByDiskSize(QString::fromUtf16(c.recommended), c.freeBytes), c.chosen)
            << QString::fromUtf16(c.recommended).toStdString() << " with " << c.freeBytes;
}

TEST_F(CatalogueFixture, PickForDiskFallsDownTheLadderRefusesWhenNothingFitsAndSkipsUnknownSpace)
{
    // 16 GiB with Apple silicon makes qwen2.5:7b the recommendation, from which the picks below
    // start.
    const auto apple16 = [](LocalModelService::Environment& e) {
        e.appleSilicon = true;
        e.physicalMemory = 16 * gib;
    };
    LocalModelService& manager = make(apple16);

    manager.setFreeSpace([] { return std::optional<qint64>(5 * qint64(gib)); });
    EXPECT_EQ(manager.pickModelForDisk(), u"llama3.2:3b"_s);
    EXPECT_TRUE(log.contains(u"Disk is tight; installing llama3.2:3b instead of qwen2.5:7b"_s)) << log.lines().join(u'\n').toStdString();

    // A missing, zero or negative reading counts as unknown and keeps the recommendation. This has
    // to be settled before the ladder, where 0 bytes free means that no model fits.
    for (const std::optional<qint64> unknown : {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-5)}) {
        manager.setFreeSpace([unknown] { return unknown; });
        EXPECT_EQ(manager.freeDiskSpace(), std::nullopt);
        EXPECT_EQ(manager.pickModelForDisk(), u"qwen2.5:7b"_s);
    }

    // 3 GiB is 3,221,225,472 bytes, below the 3,543,348,019 that llama3.2:1b needs with its
    // headroom; that need is the 3.3 GB of the message.
    manager.setFreeSpace([] { return std::optional<qint64>(3 * qint64(gib)); });
    try {
        manager.pickModelForDisk();
        // Reached only when nothing was thrown; without it the test would pass with the checks in
        // the handler never run.
        ADD_FAILURE() << "no error when nothing fits";
    } catch (const LocalSetupError& error) {
        EXPECT_EQ(error.userMessage(),
                  u"Not enough free disk space for a local AI model. Free up at least 3.3 GB and try again."_s);
        EXPECT_EQ(error.suggestion(), std::nullopt);
    }
}

TEST(CatalogueTest, CloudModelNames)
{
    // Blanks around the name and letter case don't count, and a blank after the colon is accepted
    // too. The mark has to end the name and follow a colon or a hyphen, so a bare "cloud",
    // "cloudy:latest" and a "cloud" with a path behind it are not cloud names.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"gpt-oss:120b-cloud", true}, {u"glm-4.6:cloud", true},       {u"  Foo:CLOUD \n", true},
        {u"foo-cloud", true},          {u"foo: cloud ", true},          {u"llama3.2:3b", false},
        {u"library/x:cloud/extra", false}, {u"cloud", false},           {u"cloudy:latest", false},
        {u"a:b-cloud/x", false},       {u"", false},
    };
    for (const auto& [name, cloud] : cases)
        EXPECT_EQ(LocalModelService::isCloudModel(QString::fromUtf16(name)), cloud) << QString::fromUtf16(name).toStdString();
}

TEST(CatalogueTest, LocalRuntimeAddresses)
{
    // A loopback host and port 11434 are needed together, while a path may follow. An http address
    // without a port means port 80 and is refused. The host is matched whole:
    // localhost.example.com merely begins with the right word.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"http://localhost:11434", true},
        {u"http://127.0.0.1:11434/v1", true},
        {u"http://[::1]:11434/api", true},
        {u"  http://LOCALHOST:11434/ \t", true},
        {u"http://localhost", false},
        {u"http://localhost:8080", false},
        {u"http://192.168.1.20:11434", false},
        {u"http://localhost.example.com:11434", false},
        {u"localhost:11434", false},  // read as a scheme, without a host
        {u"http://localhost:11434\n", false},  // a line break is not trimmed
        {u"", false},
        {u"http://exa mple:11434", false},
    };
    for (const auto& [text, local] : cases)
        EXPECT_EQ(LocalModelService::isLocalRuntimeURL(QString::fromUtf16(text)), local)
            << QString::fromUtf16(text).toStdString();
}

TEST(CatalogueTest, LocalModelNamesSkipCloudAndRemoteEntriesAndKeepTheAnswersOrder)
{
    // The two remote fields are judged apart: remote:2 drops out for its remote_model alone. A
    // remote_host that is blank or no string counts as absent, and an entry without a name in text
    // form is skipped.
    const QList<QJsonObject> models = entries(R"([
        {"name": "b:1"},
        {"name": "gpt-oss:120b-cloud"},
        {"name": "remote:1", "remote_host": "https://ollama.com:443"},
        {"name": "remote:2", "remote_model": "x"},
        {"name": "blank-host", "remote_host": "  "},
        {"name": "numeric-host", "remote_host": 7},
        {"model": "no-name"},
        {"name": 12},
        {"name": "b:1"},
        {"name": "a:1", "remote_host": ""}
    ])");
    // b:1 appears twice because duplicates are kept as listed.
    EXPECT_EQ(LocalModelService::localModelNames(models),
              (QStringList{u"b:1"_s, u"blank-host"_s, u"numeric-host"_s, u"b:1"_s, u"a:1"_s}));
}

TEST_F(CatalogueFixture, InstalledModelsReadTheListWhateverItsStatusAndNothingWhenItCannot)
{
    // llama3.2:3b is dropped for its remote host despite its plain name, the -cloud entry for its
    // name alone.
    runtime.setModels({{"qwen2.5:7b.q4", "sha256:1", {}},
                       {"qwen2.5:7b-instruct", "sha256:2", {}},
                       {"gpt-oss:120b-cloud", "sha256:3", {}},
                       {"llama3.2:3b", "sha256:4", "https://ollama.com"}});
    LocalModelService& manager = make();
    // Both lambdas ask the runtime afresh when called, so they see the changed status and the stop
    // further down.
    const auto installed = [&] { return LocalAITest::onWorker([&](std::stop_token stop) { return manager.installedModels(stop); }); };
    const auto has = [&](const QString& model) {
        return LocalAITest::onWorker([&](std::stop_token stop) { return manager.isModelInstalled(model, stop); });
    };

    EXPECT_EQ(installed(), (QStringList{u"qwen2.5:7b.q4"_s, u"qwen2.5:7b-instruct"_s}));
    EXPECT_TRUE(has(u"qwen2.5:7b"_s));  // a name followed by "." counts
    EXPECT_TRUE(has(u"qwen2.5:7b-instruct"_s));
    // In the list qwen2.5 is followed by a colon, which doesn't make a match as the dot does.
    EXPECT_FALSE(has(u"qwen2.5"_s));
    EXPECT_FALSE(has(u"llama3.2:3b"_s));  // listed only as a remote model
    EXPECT_FALSE(has(u"gpt-oss:120b-cloud"_s));

    // The two local names are still read from the body of an answer with an error status.
    runtime.setTagsStatus(500);
    EXPECT_EQ(installed()->size(), 2);
    const auto requests = runtime.requests();
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, "/api/tags");

    // Comes last, as the runtime answers no request after it. An unreachable runtime gives no
    // value instead of an empty list, and the check for one model turns that into false.
    runtime.stop();
    EXPECT_EQ(installed(), std::nullopt);
    EXPECT_FALSE(has(u"qwen2.5:7b"_s));
}

TEST_F(CatalogueFixture, InstalledModelsAreNothingForAnAnswerOfAnotherShape)
{
    // Declared before the server, so that the server (and its threads) is gone before they are.
    std::string body;
    // The handler runs on a thread of the server, while the test changes body between requests.
    std::mutex mutex;
    TestSupport::LoopbackHttpServer other;
    other.get("/api/tags", [&](const httplib::Request&, httplib::Response& response) {
        const std::lock_guard lock(mutex);
        response.set_content(body, "application/json");
    });
    other.start();
    // Points the service at this server in place of the fixture's runtime.
    LocalModelService& manager = make([&](LocalModelService::Environment& e) { e.runtimeBaseUrl = other.baseUrl(); });

    // An empty models array is a valid answer; the wrong shapes give no value. One item that is no
    // object, the 1 before the entry "a", spoils the whole list instead of being skipped.
    const std::pair<const char*, std::optional<QStringList>> cases[] = {
        {"not json", std::nullopt},
        {"[]", std::nullopt},
        {R"({"other": []})", std::nullopt},
        {R"({"models": {}})", std::nullopt},
        {R"({"models": [1, {"name": "a"}]})", std::nullopt},
        {R"({"models": []})", QStringList{}},
        {R"({"models": [{"name": "a"}]})", QStringList{u"a"_s}},
    };
    for (const auto& [text, expected] : cases) {
        {
            // The inner block frees the lock before the request. Held any longer, it would block
            // the handler, which takes the same mutex, and the request would get no answer.
            const std::lock_guard lock(mutex);
            body = text;
        }
        EXPECT_EQ(LocalAITest::onWorker([&](std::stop_token stop) { return manager.installedModels(stop); }), expected)
            << text;
    }
}

TEST(CatalogueTest, IdentityKeyAndPullFailureSentences)
{
    TestSupport::TemporaryFolder home;
    EXPECT_FALSE(LocalModelService::hasIdentityKey(home.path()));
    QDir().mkpath(home.filePath(u".ollama"_s));
    // An empty file is enough for the check to succeed, so the key's content isn't judged.
    QFile key(home.filePath(u".ollama/id_ed25519"_s));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    EXPECT_TRUE(LocalModelService::hasIdentityKey(home.path()));

    const QString identity =
        u"An Ollama already running on this computer has lost its identity key, so it can't download models. Stop it "
        "(sudo systemctl stop ollama when it runs as a service, otherwise end its ollama process) and press Retry. "
        "Lumaret will run its own."_s;
    // id_ed25519 in the error selects this sentence, whether inside a path or alone. The model's
    // name is left out, so "a" and "b" give the same text.
    EXPECT_EQ(LocalModelService::pullFailureMessage(u"open /root/.ollama/id_ed25519: no such file"_s, u"a"_s), identity);
    EXPECT_EQ(LocalModelService::pullFailureMessage(u"id_ed25519"_s, u"b"_s), identity);
    EXPECT_EQ(LocalModelService::pullFailureMessage(u"file does not exist"_s, u"qwen2.5:7b"_s),
              u"Couldn't download the model qwen2.5:7b: file does not exist. Check your internet connection and that "
              u"Ollama is running, then press Retry."_s);
    // A full disk asks for space, not for the network.
    EXPECT_EQ(LocalModelService::pullFailureMessage(u"write /home/u/.ollama/models/blobs/x: no space left on device"_s,
                                                    u"qwen2.5:7b"_s),
              u"Couldn't download the model qwen2.5:7b: write /home/u/.ollama/models/blobs/x: no space left on device. "
              u"Free up some disk space, then press Retry."_s);
}
