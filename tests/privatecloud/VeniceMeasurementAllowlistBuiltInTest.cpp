/*
 * Checks how builtInFromJson() turns a JSON text into an allowlist, and that one fault anywhere
 * gives up the whole text. A valid stack object serves as the base: one test reads it field by
 * field, another applies a single edit to a fresh copy, wraps it into a document and parses that.
 * A LogCapture is created before each parse, because the number of log lines is part of the
 * expected result. The last test covers blank texts and the shared list from builtIn().
 */
#include "privatecloud/VeniceMeasurementAllowlist.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <functional>
#include <vector>

namespace {

using Allowlist = VeniceMeasurementAllowlist;

const QString measurementA = QString(96, QLatin1Char('a'));
// 2 + 94 digits make the 96 of a measurement. Upper and lower case are mixed, so the reader has to
// accept both.
const QString measurementB = QStringLiteral("0B") + QString(94, QLatin1Char('b'));
const QString digest1 = QString(64, QLatin1Char('1'));
const QString digest2 = QString(64, QLatin1Char('2'));

// The suffix length of 0 is a valid boundary value and must not be taken for a missing one.
QJsonObject configurationObject(const char* id)
{
    return {{"id", QString::fromLatin1(id)},
            {"label", QStringLiteral("Deploy manager, ") + QString::fromLatin1(id)},
            {"prefixLength", 1200},
            {"prefixSHA256", digest1},
            {"suffixLength", 0},
            {"suffixSHA256", digest2}};
}

// The boot events hold both kinds of payload: an empty string is a payload of no bytes, while null
// becomes std::nullopt. The event with the null payload at the end is the one the fault test
// edits.
QJsonObject stackObject()
{
    return {{"label", "Relay image 0.5 (Test model)"},
            {"mrtd", measurementA},
            {"rtmr0", measurementB},
            {"rtmr1", measurementA},
            {"rtmr2", measurementB},
            {"requiresGPUEvidence", true},
            {"configurations", QJsonArray{configurationObject("relay.production"), configurationObject("relay.staging")}},
            {"bootEvents", QJsonArray{QJsonObject{{"name", "system-preparing"}, {"payload", ""}},
                                      QJsonObject{{"name", "app-id"}, {"payload", "00112233"}},
                                      QJsonObject{{"name", "compose-hash"}, {"payload", QJsonValue::Null}},
                                      QJsonObject{{"name", "instance-id"}, {"payload", QJsonValue::Null}}}}};
}

// The second model has an empty array, which is valid: the model is kept, with no stacks.
QByteArray documentWith(const QJsonObject& stack)
{
    return QJsonDocument(QJsonObject{{"e2ee-test-model", QJsonArray{stack}}, {"e2ee-empty", QJsonArray{}}}).toJson();
}

TEST(VeniceMeasurementAllowlistBuiltInTest, ReadsEveryFieldOfTheBuiltInStacks)
{
    const LogCapture log;
    const Allowlist list = Allowlist::builtInFromJson(documentWith(stackObject()));

    VeniceReviewedConfiguration production;
    production.id = QStringLiteral("relay.production");
    production.label = QStringLiteral("Deploy manager, relay.production");
    production.prefixLength = 1200;
    production.prefixSHA256 = digest1;
    production.suffixLength = 0;
    production.suffixSHA256 = digest2;
    // The two configurations differ in id and label only, so a swap of their order would show in
    // the comparison.
    VeniceReviewedConfiguration staging = production;
    staging.id = QStringLiteral("relay.staging");
    staging.label = QStringLiteral("Deploy manager, relay.staging");

    Allowlist::Stack stack;
    stack.label = QStringLiteral("Relay image 0.5 (Test model)");
    stack.mrtd = measurementA;
    stack.rtmr0 = measurementB;
    stack.rtmr1 = measurementA;
    stack.rtmr2 = measurementB;
    stack.requiresGPUEvidence = true;
    stack.configurations = {production, staging};
    stack.bootEvents = {{QStringLiteral("system-preparing"), QString()},
                        {QStringLiteral("app-id"), QStringLiteral("00112233")},
                        {QStringLiteral("compose-hash"), std::nullopt},
                        {QStringLiteral("instance-id"), std::nullopt}};

    Allowlist expected;
    expected.stacks.insert(QStringLiteral("e2ee-test-model"), {stack});
    expected.stacks.insert(QStringLiteral("e2ee-empty"), {});
    expected.source = Allowlist::Source::bundled();
    EXPECT_EQ(list, expected);
    // The payload "" has to arrive as a present, empty value. Read as std::nullopt, it would be
    // mixed up with the events whose payload is null.
    EXPECT_TRUE(list.stacksFor(QStringLiteral("e2ee-test-model")).first().bootEvents.first().payload.has_value());
    EXPECT_TRUE(log.lines().isEmpty());
}

// Reading is all or nothing: a fault in one stack also drops the model "e2ee-empty", which is
// valid by itself.
TEST(VeniceMeasurementAllowlistBuiltInTest, AnUnreadableTextGivesNoStacksAndOneLogLine)
{
    using Edit = std::function<void(QJsonObject&)>;
    const auto removing = [](const char* key) -> Edit { return [key](QJsonObject& o) { o.remove(QLatin1String(key)); }; };
    // insert() replaces the value of an existing key and adds an unknown one, so this helper
    // serves for wrong values and for the surplus key "comment".
    const auto setting = [](const char* key, QJsonValue value) -> Edit {
        return [key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); };
    };
    // Qt hands out JSON arrays and objects as copies, so the edited object goes back into the
    // array and the array back into the stack; otherwise the edit would be lost. Editing the
    // second configuration shows that checking goes on after a valid first one.
    const auto editingConfiguration = [](const Edit& edit) -> Edit {
        return [edit](QJsonObject& o) {
            QJsonArray configurations = o.value("configurations").toArray();
            QJsonObject second = configurations.at(1).toObject();
            edit(second);
            configurations.replace(1, second);
            o.insert("configurations", configurations);
        };
    };
    // Works on the last event, whose payload is null in the valid stack. Removing that key is a
    // fault although null is not, so the reader must tell an absent key from a null value.
    const auto editingEvent = [](const Edit& edit) -> Edit {
        return [edit](QJsonObject& o) {
            QJsonArray events = o.value("bootEvents").toArray();
            QJsonObject last = events.last().toObject();
            edit(last);
            events.replace(events.size() - 1, last);
            o.insert("bootEvents", events);
        };
    };

    // Each edit makes one thing wrong and leaves the rest valid, so a rejection can only come from
    // that one rule. Lengths miss by a single digit, 95 for 96 and 63 for 64, and "g" is the first
    // letter past the hexadecimal ones.
    const struct {
        const char* name;
        Edit edit;
    } stackFaults[] = {
        {"a stack without its label", removing("label")},
        {"a stack with an unknown key", setting("comment", "x")},
        {"an mrtd of 95 digits", setting("mrtd", QString(95, QLatin1Char('a')))},
        {"an rtmr2 that is not hexadecimal", setting("rtmr2", QString(96, QLatin1Char('g')))},
        {"requiresGPUEvidence as text", setting("requiresGPUEvidence", "yes")},
        {"configurations that are not an array", setting("configurations", QJsonObject())},
        {"a configuration that is not an object", setting("configurations", QJsonArray{1})},
        {"a negative prefix length", editingConfiguration(setting("prefixLength", -1))},
        {"a prefix length with a fraction", editingConfiguration(setting("prefixLength", 1.5))},
        {"a prefix length as text", editingConfiguration(setting("prefixLength", "3"))},
        {"a suffix digest of 63 digits", editingConfiguration(setting("suffixSHA256", QString(63, QLatin1Char('1'))))},
        {"a configuration without an id", editingConfiguration(removing("id"))},
        {"a boot event without a payload", editingEvent(removing("payload"))},
        {"a boot payload that is not hexadecimal", editingEvent(setting("payload", "xyz1"))},
        {"a boot payload that is a number", editingEvent(setting("payload", 12))},
        {"a boot event with an empty name", editingEvent(setting("name", ""))},
    };
    std::vector<std::pair<std::string, QByteArray>> texts;
    for (const auto& fault : stackFaults) {
        // A fresh stack for each fault keeps the edits from piling up.
        QJsonObject stack = stackObject();
        fault.edit(stack);
        texts.emplace_back(fault.name, documentWith(stack));
    }
    // These faults lie outside a stack, where the edits cannot reach. In the last one the array is
    // valid and only the model name is at fault.
    texts.emplace_back("text that is not JSON", "{\"e2ee-test-model\": [");
    texts.emplace_back("a top-level array", "[]");
    texts.emplace_back("a model whose stacks are not an array", "{\"e2ee-test-model\": {}}");
    texts.emplace_back("a model with an empty name", "{\"\": []}");

    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        // A new capture for each text, so that the count of one below belongs to this text alone.
        const LogCapture log;
        const Allowlist list = Allowlist::builtInFromJson(text);
        EXPECT_TRUE(list.stacks.isEmpty());
        EXPECT_EQ(list.source, Allowlist::Source::bundled());
        EXPECT_EQ(log.lines().size(), 1);
    }
}

TEST(VeniceMeasurementAllowlistBuiltInTest, ABuildWithoutBuiltInStacksAcceptsNone)
{
    // A blank text means that no stacks were configured. That is no fault, so it gives an empty
    // list without the log line an unreadable text causes.
    const LogCapture log;
    EXPECT_EQ(Allowlist::builtInFromJson(""), Allowlist());
    EXPECT_EQ(Allowlist::builtInFromJson(" \n"), Allowlist());
    EXPECT_TRUE(log.lines().isEmpty());

    // This test build configures no built-in stacks; the list is made once and shared.
    const std::shared_ptr<const Allowlist> shared = Allowlist::builtIn();
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(*shared, Allowlist());
    // Comparing shared pointers compares addresses: a second call must return the same object, not
    // an equal one.
    EXPECT_EQ(Allowlist::builtIn(), shared);
}

}  // namespace
