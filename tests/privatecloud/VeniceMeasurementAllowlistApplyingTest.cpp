/*
 * Checks how applying() merges a base allowlist with an optional signed list, a point in time and
 * a set of withdrawn ids. The tests start from a base made here, pass in a signed list or a null
 * pointer, and compare the whole result, stacks and source together, with an Allowlist built by
 * hand. The fixtures are namespace-scope constants that use each other, so their order of
 * definition matters. The last test gives the result to match(), to show what a withdrawal means
 * for a server.
 */
#include "privatecloud/VeniceMeasurementAllowlist.h"
#include "privatecloud/VeniceSignedMeasurementList.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace {

using Allowlist = VeniceMeasurementAllowlist;
using Source = Allowlist::Source;
using Stack = Allowlist::Stack;

const QString builtInModel = QStringLiteral("e2ee-built-in");
const QString newModel = QStringLiteral("e2ee-new");
const QDateTime notAfter(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc());

// Only the id and label vary. The digests are fillers of 64 digits; no test here compares a text
// with them, as the one call to match() is refused at the image.
VeniceReviewedConfiguration configuration(const char* id)
{
    VeniceReviewedConfiguration reviewed;
    reviewed.id = QString::fromLatin1(id);
    reviewed.label = QStringLiteral("Label of ") + reviewed.id;
    reviewed.prefixLength = 10;
    reviewed.prefixSHA256 = QString(64, QLatin1Char('a'));
    reviewed.suffixLength = 20;
    reviewed.suffixSHA256 = QString(64, QLatin1Char('b'));
    return reviewed;
}

// Every stack made here gets the same four measurements, 96 digits for 48 bytes, so they all
// describe one image.
Stack stack(const char* label, const QList<VeniceReviewedConfiguration>& configurations)
{
    Stack result;
    result.label = QString::fromLatin1(label);
    result.mrtd = result.rtmr0 = result.rtmr1 = result.rtmr2 = QString(96, QLatin1Char('1'));
    result.configurations = configurations;
    result.bootEvents = {{QStringLiteral("compose-hash"), std::nullopt}, {QStringLiteral("instance-id"), std::nullopt}};
    result.requiresGPUEvidence = true;
    return result;
}

// Two configurations let a test withdraw one and keep the stack, or withdraw both and empty it.
const Stack builtInStack =
    stack("Built-in stack", {configuration("builtin.production"), configuration("builtin.staging")});

Allowlist builtIn()
{
    Allowlist list;
    list.stacks.insert(builtInModel, {builtInStack});
    list.source = Source::bundled();
    return list;
}

// The id names the entry and its only configuration alike, so withdrawing it leaves nothing of the
// entry's stack.
VeniceSignedMeasurementList::Entry entry(const char* id, const QString& model)
{
    return {QString::fromLatin1(id), model, stack(id, {configuration(id)})};
}

const VeniceSignedMeasurementList::Entry forBuiltInModel = entry("list.one", builtInModel);
const VeniceSignedMeasurementList::Entry forNewModel = entry("list.two", newModel);

// One entry extends a model the base already has, the other brings a new model. Version 7 and
// notAfter must come back in the source of the result.
VeniceSignedMeasurementList signedList(const QSet<QString>& revoked = {})
{
    VeniceSignedMeasurementList list;
    list.listVersion = 7;
    list.issuedAt = notAfter.addDays(-30);
    list.notAfter = notAfter;
    list.entries = {forBuiltInModel, forNewModel};
    list.revoked = revoked;
    return list;
}

const QDateTime before = notAfter.addSecs(-3600);

TEST(VeniceMeasurementAllowlistApplyingTest, WithNoListAndNoWithdrawalsTheListIsUnchanged)
{
    EXPECT_EQ(builtIn().applying(nullptr, before, {}), builtIn());

    // A source other than the bundled one shows that applying() keeps what it was given instead of
    // resetting it.
    Allowlist fromElsewhere = builtIn();
    fromElsewhere.source = Source::signedList(3, notAfter);
    EXPECT_EQ(fromElsewhere.applying(nullptr, before, {}), fromElsewhere);
}

TEST(VeniceMeasurementAllowlistApplyingTest, AListInForceAddsItsStacksAfterTheBuiltInOnes)
{
    const VeniceSignedMeasurementList list = signedList();
    const Allowlist effective = builtIn().applying(&list, before, {});

    Allowlist expected;
    expected.stacks.insert(builtInModel, {builtInStack, forBuiltInModel.stack});
    expected.stacks.insert(newModel, {forNewModel.stack});
    expected.source = Source::signedList(7, notAfter);
    EXPECT_EQ(effective, expected);
}

TEST(VeniceMeasurementAllowlistApplyingTest, AnExpiredListContributesOnlyItsWithdrawals)
{
    const VeniceSignedMeasurementList list = signedList({QStringLiteral("builtin.staging")});
    // Validity ends at notAfter itself: one millisecond earlier the list counts, at that instant
    // it no longer does. The offset case reads 04:30 at UTC+5 for 23:30 UTC, so instants have to
    // be compared, not clock faces.
    const struct {
        const char* name;
        QDateTime now;
        bool expired;
    } cases[] = {
        {"a millisecond before the end of validity", notAfter.addMSecs(-1), false},
        {"at the end of validity", notAfter, true},
        {"the same instant written in another time zone", notAfter.toOffsetFromUtc(5 * 3600), true},
        {"a day later", notAfter.addDays(1), true},
    };
    // The withdrawal of staging holds before and after expiry; only the added stacks depend on the
    // time.
    const Stack withdrawnStaging = stack("Built-in stack", {configuration("builtin.production")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Allowlist effective = builtIn().applying(&list, c.now, {});
        Allowlist expected;
        // An expired list does not even leave the key of the new model behind, yet the source
        // still carries its version and end.
        if (c.expired) {
            expected.stacks.insert(builtInModel, {withdrawnStaging});
            expected.source = Source::expiredList(7, notAfter);
        } else {
            expected.stacks.insert(builtInModel, {withdrawnStaging, forBuiltInModel.stack});
            expected.stacks.insert(newModel, {forNewModel.stack});
            expected.source = Source::signedList(7, notAfter);
        }
        EXPECT_EQ(effective, expected);
    }
}

TEST(VeniceMeasurementAllowlistApplyingTest, WithdrawalsRemoveConfigurationsAndEmptiedStacks)
{
    const Stack productionOnly = stack("Built-in stack", {configuration("builtin.production")});
    // Both sets of withdrawals add up: in the last case the list takes production and the anchor
    // takes staging and list.one, which leaves the built-in model no stack while list.two stays.
    const struct {
        const char* name;
        bool withList;
        QSet<QString> listRevoked;
        QSet<QString> anchorRevoked;
        QList<Stack> builtInModelStacks;
        QList<Stack> newModelStacks;  // with a list only
    } cases[] = {
        {"one built-in configuration, with no list", false, {}, {QStringLiteral("builtin.staging")}, {productionOnly}, {}},
        {"both built-in configurations, with no list", false, {},
         {QStringLiteral("builtin.production"), QStringLiteral("builtin.staging")}, {}, {}},
        {"an identifier that names nothing", false, {}, {QStringLiteral("nothing.here")}, {builtInStack}, {}},
        {"an entry's id, by the list itself", true, {QStringLiteral("list.two")}, {}, {builtInStack, forBuiltInModel.stack},
         {}},
        {"an entry's id, by the anchor", true, {}, {QStringLiteral("list.one")}, {builtInStack}, {forNewModel.stack}},
        {"the list's and the anchor's together", true, {QStringLiteral("builtin.production")},
         {QStringLiteral("builtin.staging"), QStringLiteral("list.one")}, {}, {forNewModel.stack}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VeniceSignedMeasurementList list = signedList(c.listRevoked);
        const Allowlist effective = builtIn().applying(c.withList ? &list : nullptr, before, c.anchorRevoked);
        Allowlist expected;
        // A model whose stacks are all withdrawn stays, with no stacks.
        expected.stacks.insert(builtInModel, c.builtInModelStacks);
        if (c.withList)
            expected.stacks.insert(newModel, c.newModelStacks);
        expected.source = c.withList ? Source::signedList(7, notAfter) : Source::bundled();
        EXPECT_EQ(effective, expected);
    }
}

TEST(VeniceMeasurementAllowlistApplyingTest, AModelWithEveryStackWithdrawnMatchesNoServer)
{
    const Allowlist effective =
        builtIn().applying(nullptr, before, {QStringLiteral("builtin.production"), QStringLiteral("builtin.staging")});
    TDXQuote::TDReport report;
    // These are 48 bytes of 0x11, the measurements stack() sets, so the refusal comes from the
    // withdrawals and not from a foreign image.
    report.mrtd = report.rtmr0 = report.rtmr1 = report.rtmr2 = QByteArray::fromHex(QByteArray(96, '1'));
    try {
        effective.match(report, QStringLiteral("text"), QByteArray(20, '\0'), builtInModel);
        // Reached only if match() returns; without this line a missing exception would let the
        // test pass.
        ADD_FAILURE() << "a withdrawn stack matched";
    } catch (const Allowlist::RefusalError& error) {
        EXPECT_EQ(error.refusal(), Allowlist::Refusal::imageNotListed);
    }
}

}  // namespace
