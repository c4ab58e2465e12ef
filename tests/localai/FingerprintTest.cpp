/*
 * Tests how the service pins the digest of a local model when it first sees it, and warns when a
 * listed model's digest later differs from its pin. Two tests cover parsing a model list and
 * loading the pins file on their own. The others prepare the pins file and the fake runtime's
 * models, make the service and run a check. They then compare three results that have to agree:
 * the pins in memory, the file on disk and the warning shown.
 */
#include "localai/CatalogueFixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;
using LocalAITest::CatalogueFixture;
using TestSupport::FakeLocalRuntime;

namespace {

// The tests compare the whole text, so this must match the service's wording to the letter. The
// model's name is part of it, which is how warnings about two models are told apart.
QString changedWarning(const QString& model)
{
    return u"The model "_s + model +
           u" on this computer is not the one Lumaret first installed: its published fingerprint changed. Delete it and set "
           "it up again if you did not update it yourself."_s;
}

class FingerprintTest : public CatalogueFixture {
protected:
    QString pinsPath() const { return folder.filePath(u"data/Zaravel/model-pins.json"_s); }

    // The assertion returns from this helper only: after a failed open the calling test is marked
    // as failed but runs on.
    void writePinsFile(const QByteArray& bytes) const
    {
        // The folder may not exist yet, since the file is usually written before the service is
        // made.
        QDir().mkpath(QFileInfo(pinsPath()).path());
        QFile file(pinsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // No value means that the file could not be opened, as when it doesn't exist; an existing
    // empty file gives an empty array instead.
    std::optional<QByteArray> pinsFile() const
    {
        QFile file(pinsPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // Returns when the check has finished and its posted changes have been handled, so a test can
    // read the pins, the file and the warning straight after it.
    void check()
    {
        LocalAITest::onWorker([this](std::stop_token stop) { service->verifyModelFingerprints(stop); });
    }

    static ModelDigestPins pins(std::initializer_list<std::pair<QString, QString>> digests)
    {
        ModelDigestPins result;
        for (const auto& [name, digest] : digests)
            result.digests.insert(name, digest);
        return result;
    }
};

}  // namespace

TEST(ModelDigestPinsTest, ModelDigestsOfAModelListAnswer)
{
    using Map = QMap<QString, QString>;
    // An answer of the wrong shape gives no digests. One entry that isn't an object, the 3 beside
    // the good entry "a", makes the whole answer count as unusable, so "a" is lost with it.
    const std::pair<const char*, Map> cases[] = {
        {"not json", {}},
        {"[]", {}},
        {R"({"other": []})", {}},
        {R"({"models": {"a": "b"}})", {}},
        {R"({"models": [{"name": "a", "digest": "d"}, 3]})", {}},
        {R"({"models": [{"name": "a", "digest": "d1"}, {"name": "b", "digest": "d2"}]})",
         Map{{u"a"_s, u"d1"_s}, {u"b"_s, u"d2"_s}}},
        // "model" before "name"; a "model" that is not a text falls back to "name".
        {R"({"models": [{"model": "m", "name": "n", "digest": "d"}, {"model": 4, "name": "n2", "digest": "e"}]})",
         Map{{u"m"_s, u"d"_s}, {u"n2"_s, u"e"_s}}},
        // No usable digest, or no name: skipped.
        {R"({"models": [{"name": "a", "digest": ""}, {"name": "b"}, {"name": "c", "digest": 5}, {"digest": "x"}]})",
         Map{}},
        // A later entry of the same name wins.
        {R"({"models": [{"name": "a", "digest": "1"}, {"name": "a", "digest": "2"}]})", Map{{u"a"_s, u"2"_s}}},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(modelDigests(QByteArray(answer)), expected) << answer;
}

TEST(ModelDigestPinsTest, JsonFormAndLoading)
{
    ModelDigestPins pins;
    // "b" goes in before "a", yet the JSON below starts with "a": the map keeps its keys sorted,
    // so equal pins give equal bytes.
    pins.digests.insert(u"b"_s, u"sha256:2"_s);
    pins.digests.insert(u"a"_s, u"sha256:1"_s);
    EXPECT_EQ(pins.toJson(), R"({"digests":{"a":"sha256:1","b":"sha256:2"}})");
    EXPECT_EQ(ModelDigestPins::fromJson(pins.toJson()), pins);
    EXPECT_EQ(ModelDigestPins::fromJson(ModelDigestPins().toJson()), ModelDigestPins());

    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"model-pins.json"_s);
    struct Case {
        std::optional<QByteArray> contents;  // nothing: no file
        std::optional<ModelDigestPins> loaded;  // nothing: unreadable
    };
    // The line is drawn between a file without pins, which loads as an empty set, and a file that
    // can't be understood, which is flagged as unreadable. A single digest that isn't a text is
    // enough to make the whole file unreadable.
    const Case cases[] = {
        {std::nullopt, ModelDigestPins()},
        {pins.toJson(), pins},
        {R"({"other": 1})", ModelDigestPins()},  // valid, without pins: starts empty
        {"{broken", std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
        {R"({"digests": []})", std::nullopt},
        {R"({"digests": {"a": 1}})", std::nullopt},
        {QByteArray(R"({"digests":{"a":")") + QByteArray(1 << 20, 'x') + "\"}}", std::nullopt},  // over 1 MiB
    };
    for (const Case& c : cases) {
        // Makes the first case one without a file, and keeps the contents of one case from
        // reaching the next.
        QFile::remove(path);
        if (c.contents) {
            // The file object ends with this block, which flushes and closes the file before it is
            // loaded below.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.contents);
        }
        const ModelDigestPins::Loaded loaded = ModelDigestPins::load(path);
        // The message is cut to 40 bytes because one of the cases is more than a mebibyte long.
        EXPECT_EQ(loaded.unreadable, !c.loaded) << (c.contents ? c.contents->left(40).toStdString() : "no file");
        // Unreadable files give empty pins as well, so only the flag tells them from a missing
        // file.
        EXPECT_EQ(loaded.pins, c.loaded.value_or(ModelDigestPins()));
    }
}

TEST_F(FingerprintTest, FirstSightPinsAndSavesOnceThenTheSameDigestWritesNothing)
{
    runtime.setModels({{"llama3.2:3b", "sha256:one", {}}});
    make();
    check();
    EXPECT_EQ(service->modelPins(), pins({{u"llama3.2:3b"_s, u"sha256:one"_s}}));
    EXPECT_EQ(pinsFile(), QByteArray(R"({"digests":{"llama3.2:3b":"sha256:one"}})"));
    // Only the owner may read and write the file. Qt reports the current user's rights beside the
    // owner's, which is why both pairs of flags are expected.
    EXPECT_EQ(QFile::permissions(pinsPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                  QFileDevice::WriteUser);
    EXPECT_EQ(service->integrityWarning(), std::nullopt);

    // With the file gone, any write by the second check would bring it back. The pins are still in
    // memory, so that check finds nothing new to save.
    QFile::remove(pinsPath());
    check();
    EXPECT_EQ(pinsFile(), std::nullopt);  // nothing grew: nothing written
    EXPECT_EQ(service->integrityWarning(), std::nullopt);
    EXPECT_TRUE(breadcrumbs.lines().isEmpty());
}

TEST_F(FingerprintTest, AChangedDigestWarnsAtEveryCheckAndKeepsTheFirstPin)
{
    writePinsFile(pins({{u"a-model"_s, u"sha256:a1"_s}, {u"b-model"_s, u"sha256:b1"_s}, {u"c"_s, u"sha256:c"_s}}).toJson());
    // The runtime lists b-model first, while the warning and the setup log line below go by name:
    // a-model is the one warned about, and the log names a-model before b-model.
    runtime.setModels({{"b-model", "sha256:b2", {}},
                       {"c", "sha256:c", {}},
                       {"a-model", "sha256:a2", {}},
                       {"new:1", "sha256:n", {}}});
    make();
    check();

    EXPECT_EQ(service->integrityWarning(), changedWarning(u"a-model"_s));
    EXPECT_EQ(breadcrumbs.lines(), QStringList{u"model fingerprint changed: a-model, b-model"_s});
    EXPECT_TRUE(log.contains(u"Model a-model changed fingerprint (sha256:a1 → sha256:a2)"_s)) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(u"Model b-model changed fingerprint (sha256:b1 → sha256:b2)"_s));
    // The changed models keep their old digests a1 and b1. Taking over a2 and b2 would make the
    // next check silent.
    const ModelDigestPins expected = pins({{u"a-model"_s, u"sha256:a1"_s},
                                           {u"b-model"_s, u"sha256:b1"_s},
                                           {u"c"_s, u"sha256:c"_s},
                                           {u"new:1"_s, u"sha256:n"_s}});
    EXPECT_EQ(service->modelPins(), expected);
    EXPECT_EQ(ModelDigestPins::fromJson(pinsFile().value_or(QByteArray())), expected);  // the new pin saved

    // Clears the warning but not its cause: the pins still differ from the list, so the next check
    // warns again and adds a second log line.
    service->setIntegrityWarning(std::nullopt);
    check();
    EXPECT_EQ(service->integrityWarning(), changedWarning(u"a-model"_s));
    EXPECT_EQ(breadcrumbs.lines().size(), 2);
    EXPECT_EQ(service->modelPins(), expected);
}

TEST_F(FingerprintTest, CloudModelsEmptyDigestsAndUnusableAnswersPinNothing)
{
    // This model has no remote host, so its name is the only thing that marks it as a cloud model.
    runtime.setModels({{"gpt-oss:120b-cloud", "sha256:cloud", {}}, {"no-digest", "", {}}});
    make();
    check();
    EXPECT_EQ(service->modelPins(), ModelDigestPins());
    EXPECT_EQ(pinsFile(), std::nullopt);

    // An empty list and then a runtime that doesn't answer: neither may create pins or a file.
    runtime.setModels({});
    check();
    runtime.stop();
    check();
    EXPECT_EQ(service->modelPins(), ModelDigestPins());
    EXPECT_EQ(pinsFile(), std::nullopt);
    EXPECT_EQ(service->integrityWarning(), std::nullopt);
}

TEST_F(FingerprintTest, AFileWithoutPinsIsReplacedByTheFirstPin)
{
    // Valid JSON without "digests" holds no pins to lose, so the first save replaces it, and its
    // "version" goes too.
    writePinsFile(R"({"version": 3})");
    runtime.setModels({{"llama3.2:1b", "sha256:x", {}}});
    make();
    check();
    EXPECT_EQ(pinsFile(), QByteArray(R"({"digests":{"llama3.2:1b":"sha256:x"}})"));
}

TEST_F(FingerprintTest, AnUnreadablePinsFileIsReportedAndNeverOverwritten)
{
    // The text breaks off in the middle of an object. The pin it still shows for llama3.2:3b must
    // not be used, nor may the file be replaced with the digests listed now.
    const QByteArray damaged = R"({"digests": {"llama3.2:3b": "sha256:one", )";
    writePinsFile(damaged);
    runtime.setModels({{"llama3.2:3b", "sha256:two", {}}, {"qwen2.5:7b", "sha256:q", {}}});
    make();
    check();
    // The second check shows that the problem is logged once for the service and not again at each
    // check.
    check();

    EXPECT_EQ(pinsFile(), damaged);
    EXPECT_EQ(service->modelPins(), ModelDigestPins());
    EXPECT_EQ(service->integrityWarning(),
              u"Lumaret couldn't read its list of model fingerprints, so it is not checking them. Delete All Local Data "
              "resets it."_s);
    const QStringList lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(u"could not be read"_s); }), 1);

    // Another warning already shown is not replaced.
    make();
    service->setIntegrityWarning(u"The runtime was removed."_s);
    check();
    EXPECT_EQ(service->integrityWarning(), u"The runtime was removed."_s);
    EXPECT_EQ(pinsFile(), damaged);
}

TEST_F(FingerprintTest, ARemovedModelLosesItsPinSoItsReinstallIsPinnedAnew)
{
    writePinsFile(pins({{u"qwen2.5:7b"_s, u"sha256:old"_s}, {u"kept"_s, u"sha256:k"_s}}).toJson());
    // Three situations in one list: a changed digest, a pinned model that now comes without a
    // digest, and a model that has no pin yet.
    runtime.setModels({{"qwen2.5:7b", "sha256:tampered", {}}, {"kept", "", {}}, {"other", "sha256:o", {}}});
    make();
    check();
    ASSERT_EQ(service->integrityWarning(), changedWarning(u"qwen2.5:7b"_s));

    // The user deletes the model, as the warning advises: its pin goes and its warning ends. A model
    // still listed, even without a digest, keeps its pin.
    runtime.setModels({{"kept", "", {}}, {"other", "sha256:o", {}}});
    check();
    const ModelDigestPins afterRemoval = pins({{u"kept"_s, u"sha256:k"_s}, {u"other"_s, u"sha256:o"_s}});
    EXPECT_EQ(service->modelPins(), afterRemoval);
    // The removal has to reach the file too, or loading it later would bring the old pin back and
    // the reinstalled model would be reported as changed.
    EXPECT_EQ(ModelDigestPins::fromJson(pinsFile().value_or(QByteArray())), afterRemoval);
    EXPECT_EQ(service->integrityWarning(), std::nullopt);

    // Set up again: pinned anew, no warning.
    runtime.setModels({{"qwen2.5:7b", "sha256:fresh", {}}, {"kept", "", {}}, {"other", "sha256:o", {}}});
    check();
    EXPECT_EQ(service->modelPins().digests.value(u"qwen2.5:7b"_s), u"sha256:fresh"_s);
    EXPECT_EQ(service->integrityWarning(), std::nullopt);

    // A changed digest of a model that stays listed is still reported and never replaced.
    runtime.setModels({{"qwen2.5:7b", "sha256:changed", {}}, {"kept", "", {}}, {"other", "sha256:o", {}}});
    check();
    EXPECT_EQ(service->integrityWarning(), changedWarning(u"qwen2.5:7b"_s));
    EXPECT_EQ(service->modelPins().digests.value(u"qwen2.5:7b"_s), u"sha256:fresh"_s);
}

TEST_F(FingerprintTest, AnotherWarningIsNotClearedByARemovedPin)
{
    // The pinned model "gone" is missing from the runtime's list, so the check drops its pin.
    writePinsFile(pins({{u"gone"_s, u"sha256:g"_s}}).toJson());
    runtime.setModels({{"present", "sha256:p", {}}});
    make();
    // Set after make(), which builds a new service. It names a model that stays listed, so
    // dropping the pin of "gone" must leave it alone: only a removed model's own warning ends with
    // its pin.
    service->setIntegrityWarning(changedWarning(u"present"_s));
    check();
    EXPECT_EQ(service->modelPins(), pins({{u"present"_s, u"sha256:p"_s}}));
    EXPECT_EQ(service->integrityWarning(), changedWarning(u"present"_s));
}
