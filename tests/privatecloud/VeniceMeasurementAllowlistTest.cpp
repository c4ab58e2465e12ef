/*
 * Checks match(), which takes a server's report, configuration text, instance identifier and model
 * and either returns the fitting stack, configuration and host label or throws a RefusalError. The
 * fixtures agree with each other: the stack and the report use the same register values, and the
 * report derives its mrconfigid from the text and its RTMR3 from the same boot events. A test then
 * changes one side and sees what match() makes of it. Much of this is about order: which fit wins,
 * and which refusal is reported when several apply.
 */
#include "privatecloud/VeniceMeasurementAllowlist.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Allowlist = VeniceMeasurementAllowlist;
using Refusal = Allowlist::Refusal;
using Stack = Allowlist::Stack;

const QString model = QStringLiteral("e2ee-test-model");
const QByteArray prefix = "services:\n  relay:\n    hostname: ";
const QByteArray suffix = "\n    image: relay@sha256:0123\n";
// The host label "node-1" is the only part of the text outside the reviewed prefix and suffix. The
// line must follow both constants, as it is built from them when the program starts.
const QByteArray composeText = prefix + "node-1" + suffix;
const QByteArray instanceID(20, '\x5a');

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// By default the result fits composeText. Other parts can be passed to move the border between
// reviewed text and host label, or to make the configuration fit nothing.
VeniceReviewedConfiguration reviewed(const char* id, QByteArrayView reviewedPrefix = prefix,
                                     QByteArrayView reviewedSuffix = suffix)
{
    VeniceReviewedConfiguration configuration;
    configuration.id = QString::fromLatin1(id);
    configuration.label = QStringLiteral("Label of ") + configuration.id;
    configuration.prefixLength = reviewedPrefix.size();
    configuration.prefixSHA256 = VeniceReviewedConfiguration::sha256Hex(reviewedPrefix);
    configuration.suffixLength = reviewedSuffix.size();
    configuration.suffixSHA256 = VeniceReviewedConfiguration::sha256Hex(reviewedSuffix);
    return configuration;
}

// The marker is an ordinary event whose payload goes into the replay, so "ff" in place of "00"
// gives another RTMR3. The two events with std::nullopt have no fixed value in the stack, since
// the compose hash and instance identifier differ from server to server.
QList<VeniceBootEvent> bootEvents(const char* marker = "00")
{
    return {{QStringLiteral("system-preparing"), QString()},
            {QStringLiteral("compose-hash"), std::nullopt},
            {QStringLiteral("instance-id"), std::nullopt},
            {QStringLiteral("marker"), QString::fromLatin1(marker)},
            {QStringLiteral("system-ready"), QString()}};
}

// A stack of the image of `report` below, with one reviewed configuration.
Stack imageStack(const char* label = "Test stack")
{
    // The register bytes must stay equal to those in reportFor(). 0xab and 0xcd give hexadecimal
    // letters, which the test on letter case needs; 0x22 and 0x33 would look the same in both
    // cases.
    Stack stack;
    stack.label = QString::fromLatin1(label);
    stack.mrtd = hex(QByteArray(48, '\xab'));
    stack.rtmr0 = hex(QByteArray(48, '\x22'));
    stack.rtmr1 = hex(QByteArray(48, '\x33'));
    stack.rtmr2 = hex(QByteArray(48, '\xcd'));
    stack.configurations = {reviewed("config.a")};
    stack.bootEvents = bootEvents();
    stack.requiresGPUEvidence = true;
    return stack;
}

// The report of a server that runs `imageStack()` with `text` and boot events `events`.
TDXQuote::TDReport reportFor(QByteArrayView text = composeText, const QList<VeniceBootEvent>& events = bootEvents())
{
    TDXQuote::TDReport report;
    report.teeTCBSVN = QByteArray(16, '\0');
    report.tdAttributes = QByteArray(8, '\0');
    report.xfam = QByteArray(8, '\0');
    report.mrtd = QByteArray(48, '\xab');
    // Must be set before rtmr3, because composeHash() below reads the hash back out of this
    // report.
    report.mrconfigid = VeniceReviewedConfiguration::expectedMRConfigID(text);
    report.mrowner = QByteArray(48, '\0');
    report.mrownerconfig = QByteArray(48, '\0');
    report.rtmr0 = QByteArray(48, '\x22');
    report.rtmr1 = QByteArray(48, '\x33');
    report.rtmr2 = QByteArray(48, '\xcd');
    // Replays the events as a server would, with this text's hash and the shared instance
    // identifier. value() throws if the replay gives no result, so a broken fixture cannot pass
    // unnoticed.
    report.rtmr3 = VeniceBootEvent::replay(events, *report.composeHash(), instanceID).value();
    report.reportData = QByteArray(64, '\0');
    return report;
}

// An empty list still enters the model as a key, which makes "a model with no stacks" a different
// case from a model the list does not name.
Allowlist listOf(const QList<Stack>& stacks)
{
    Allowlist list;
    list.stacks.insert(model, stacks);
    return list;
}

// Returns std::nullopt when the attempt does not throw. An exception of another type passes
// through and fails the test.
std::optional<Refusal> refusalOf(const std::function<void()>& attempt)
{
    try {
        attempt();
    } catch (const Allowlist::RefusalError& error) {
        return error.refusal();
    }
    return std::nullopt;
}

TEST(VeniceMeasurementAllowlistTest, AMatchingServerGivesItsStackConfigurationAndHostLabel)
{
    const Stack stack = imageStack();
    const Allowlist::Match match = listOf({stack}).match(reportFor(), QString::fromUtf8(composeText), instanceID, model);
    EXPECT_EQ(match, (Allowlist::Match{stack, stack.configurations.first(), QStringLiteral("node-1")}));
}

TEST(VeniceMeasurementAllowlistTest, MeasurementsMatchWithoutRegardToLetterCase)
{
    Stack stack = imageStack();
    stack.mrtd = stack.mrtd.toUpper();
    // 48 of the 96 digits stay lower case and 48 become upper case, so a comparison that tries
    // only one spelling of the whole string would fail.
    stack.rtmr2 = stack.rtmr2.left(48) + stack.rtmr2.mid(48).toUpper();
    const Allowlist::Match match = listOf({stack}).match(reportFor(), QString::fromUtf8(composeText), instanceID, model);
    // The stack comes back with its letters as stored, not in a normalised form.
    EXPECT_EQ(match.stack, stack);
}

TEST(VeniceMeasurementAllowlistTest, TheFirstFitInListOrderWins)
{
    // Two configurations of one stack fit the text: the earlier one is returned, with its host label.
    const VeniceReviewedConfiguration longerPrefix = reviewed("config.longer-prefix", prefix + "n", suffix);
    const VeniceReviewedConfiguration exact = reviewed("config.a");
    // Both orders are tried, so the result cannot come from a preference for the longer or the
    // shorter prefix. A prefix that takes in the "n" leaves "ode-1" of "node-1" as the label.
    const struct {
        QList<VeniceReviewedConfiguration> configurations;
        VeniceReviewedConfiguration expected;
        QString hostLabel;
    } orders[] = {
        {{longerPrefix, exact}, longerPrefix, QStringLiteral("ode-1")},
        {{exact, longerPrefix}, exact, QStringLiteral("node-1")},
    };
    for (const auto& order : orders) {
        Stack stack = imageStack();
        stack.configurations = order.configurations;
        const Allowlist::Match match =
            listOf({stack}).match(reportFor(), QString::fromUtf8(composeText), instanceID, model);
        EXPECT_EQ(match.configuration, order.expected);
        EXPECT_EQ(match.hostLabel, order.hostLabel);
    }

    // The first stack's replay fails, the second's holds: the second stack is returned.
    Stack wrongBoot = imageStack("Wrong boot");
    // The image and configuration of this stack still fit; only the replay fails. That must not
    // end the search.
    wrongBoot.bootEvents = bootEvents("ff");
    const Stack second = imageStack("Second");
    EXPECT_EQ(listOf({wrongBoot, second}).match(reportFor(), QString::fromUtf8(composeText), instanceID, model).stack,
              second);

    // Both stacks fit: the first one is returned.
    EXPECT_EQ(listOf({imageStack("First"), second})
                  .match(reportFor(), QString::fromUtf8(composeText), instanceID, model)
                  .stack.label,
              QStringLiteral("First"));
}

// The cases fix the order of the checks: the image, then the presence of text and instance
// identifier, then the text's hash against mrconfigid, then configurations, host label and boot
// replay. Where attempts fail in different ways, a failed replay is reported over an unreviewed
// text or a refused label, whichever came first.
TEST(VeniceMeasurementAllowlistTest, EachFailureGivesItsOneRefusal)
{
    const QString text = QString::fromUtf8(composeText);
    const QString badLabelText = QString::fromUtf8(prefix + "Node_1" + suffix);

    Stack otherImage = imageStack();
    // One differing register, 0x99 for 0x33, is enough to make it another image.
    otherImage.rtmr1 = hex(QByteArray(48, '\x99'));
    Stack noConfigurations = imageStack();
    noConfigurations.configurations.clear();
    Stack unreviewed = imageStack();
    unreviewed.configurations = {reviewed("config.other", "other prefix", suffix)};
    Stack wrongBoot = imageStack("Wrong boot");
    wrongBoot.bootEvents = bootEvents("ff");
    Stack noBootEvents = imageStack();
    noBootEvents.bootEvents.clear();
    // For the text with the host label "Node_1": config.a refuses the label, while config.b, which
    // reviewed "Node_" as part of its prefix, fits with the label "1".
    Stack labelThenBoot = wrongBoot;
    labelThenBoot.configurations = {reviewed("config.a"), reviewed("config.b", prefix + "Node_", suffix)};
    Stack bootOnly = wrongBoot;
    // Placed before imageStack(), this gives the reverse order of labelThenBoot: the replay fails
    // first and the label is refused afterwards.
    bootOnly.configurations = {reviewed("config.b", prefix + "Node_", suffix)};

    TDXQuote::TDReport noComposeHash = reportFor();
    // Index 47 is the last of the 48 bytes, in the zeros that follow the type byte and the 32-byte
    // digest. The digest itself stays right, so the refusal comes from the form of the field.
    noComposeHash.mrconfigid[47] = '\x01';
    TDXQuote::TDReport wrongRTMR3 = reportFor();
    // Flips a single bit, so every other value in the report still fits.
    wrongRTMR3.rtmr3[0] = char(wrongRTMR3.rtmr3[0] ^ 1);
    // Built for the text with the bad label, so that its hash agrees and the check gets as far as
    // the label.
    TDXQuote::TDReport badLabelReport = reportFor(prefix + "Node_1" + suffix);

    const struct {
        const char* name;
        QList<Stack> stacks;
        TDXQuote::TDReport report;
        std::optional<QString> configuration;
        std::optional<QByteArray> instanceID;
        QString model;
        Refusal expected;
    } cases[] = {
        {"a model the list does not name", {imageStack()}, reportFor(), std::nullopt, std::nullopt,
         QStringLiteral("e2ee-other"), Refusal::imageNotListed},
        {"an image whose rtmr1 differs", {otherImage}, reportFor(), text, instanceID, model, Refusal::imageNotListed},
        {"a model with no stacks", {}, reportFor(), text, instanceID, model, Refusal::imageNotListed},
        {"no configuration text", {imageStack()}, reportFor(), std::nullopt, instanceID, model,
         Refusal::configurationMissing},
        {"no instance identifier", {imageStack()}, reportFor(), text, std::nullopt, model,
         Refusal::configurationMissing},
        {"a text changed by one byte, before any configuration is looked at", {noConfigurations}, reportFor(),
         QString::fromUtf8(prefix + "node-2" + suffix), instanceID, model, Refusal::configurationHashMismatch},
        {"an mrconfigid that carries no compose hash", {imageStack()}, noComposeHash, text, instanceID, model,
         Refusal::configurationHashMismatch},
        {"a stack without configurations", {noConfigurations}, reportFor(), text, instanceID, model,
         Refusal::configurationNotReviewed},
        {"a text no configuration fits", {unreviewed}, reportFor(), text, instanceID, model,
         Refusal::configurationNotReviewed},
        {"a host label with an uppercase letter and an underscore", {imageStack()}, badLabelReport, badLabelText,
         instanceID, model, Refusal::hostLabelNotAllowed},
        {"an RTMR3 the boot events do not give", {imageStack()}, wrongRTMR3, text, instanceID, model,
         Refusal::bootMeasurementMismatch},
        {"a stack without boot events", {noBootEvents}, reportFor(), text, instanceID, model,
         Refusal::bootMeasurementMismatch},
        {"a failed replay, then a stack no configuration fits", {wrongBoot, unreviewed}, reportFor(), text, instanceID,
         model, Refusal::bootMeasurementMismatch},
        {"a refused host label, then a failed replay", {labelThenBoot}, badLabelReport, badLabelText, instanceID,
         model, Refusal::bootMeasurementMismatch},
        {"a failed replay, then a refused host label", {bootOnly, imageStack()}, badLabelReport, badLabelText,
         instanceID, model, Refusal::bootMeasurementMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Allowlist list = listOf(c.stacks);
        // The returned match is dropped. If nothing is thrown, refusalOf() gives std::nullopt,
        // which equals no refusal, and the case fails.
        EXPECT_EQ(refusalOf([&] { list.match(c.report, c.configuration, c.instanceID, c.model); }), c.expected);
    }
}

TEST(VeniceMeasurementAllowlistTest, RefusalsComeFromRawValuesZeroToFive)
{
    // Runs one step past both ends: -1 and 6 must give nothing, while 0 to 5 must come back as the
    // same number.
    for (int raw = -1; raw <= 6; ++raw) {
        SCOPED_TRACE(raw);
        const std::optional<Refusal> refusal = Allowlist::refusalFromRaw(raw);
        if (raw < 0 || raw > 5) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(int(*refusal), raw);
        }
    }
    EXPECT_STREQ(Allowlist::RefusalError(Refusal::hostLabelNotAllowed).what(), "hostLabelNotAllowed");
}

TEST(VeniceMeasurementAllowlistTest, StacksForKeepsListOrderAndIsEmptyForAnUnknownModel)
{
    // The order matters to callers because match() returns the first stack that fits.
    const QList<Stack> stacks = {imageStack("One"), imageStack("Two")};
    const Allowlist list = listOf(stacks);
    EXPECT_EQ(list.stacksFor(model), stacks);
    EXPECT_TRUE(list.stacksFor(QStringLiteral("e2ee-unknown")).isEmpty());
}

}  // namespace
