#include "app/ProofLedgerPlace.h"

#include <gtest/gtest.h>

namespace {

using Kind = ProofLedgerPlace::Kind;

TEST(ProofLedgerPlaceTest, EveryKindWritesItsTextAndReadsItBack)
{
    const struct {
        ProofLedgerPlace place;
        const char* text;
    } cases[] = {
        {ProofLedgerPlace::thisMac(QStringLiteral("llama3.2:3b")), "this-mac|llama3.2:3b"},
        {ProofLedgerPlace::network(QStringLiteral("studio.local"), QStringLiteral("qwen3:8b")),
         "your-network|studio.local|qwen3:8b"},
        {ProofLedgerPlace::verifiedEnclave(QStringLiteral("e2ee-model")), "verified-enclave|e2ee-model"},
        {ProofLedgerPlace::enclaveRefused(QStringLiteral("e2ee-model")), "enclave-refused|e2ee-model"},
        {ProofLedgerPlace::zaravelCloud(QStringLiteral("m")), "zaravel-cloud|m"},
        {ProofLedgerPlace::yourOwnService(QStringLiteral("api.example.com"), QStringLiteral("gpt")),
         "your-own-service|api.example.com|gpt"},
        {ProofLedgerPlace::ollamaCloud(QStringLiteral("gpt-oss:120b-cloud")), "ollama-cloud|gpt-oss:120b-cloud"},
        // Empty parts are kept.
        {ProofLedgerPlace::thisMac(QString()), "this-mac|"},
        {ProofLedgerPlace::network(QString(), QString()), "your-network||"},
        // A "|" inside the model of a two-part place stays in the model.
        {ProofLedgerPlace::network(QStringLiteral("host"), QStringLiteral("a|b")), "your-network|host|a|b"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(c.place.id(), text);
        const auto parsed = ProofLedgerPlace::parse(text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.place) << c.text;
    }
}

TEST(ProofLedgerPlaceTest, TextsOfTheWrongShapeGiveNoPlace)
{
    const char* rejects[] = {
        "",
        "this-mac",                  // id alone
        "this-mac|a|b",              // one-text id with two parts
        "your-network|host",         // host id with one part
        "your-own-service|h",        // host id with one part
        "your-network",              // id alone
        "This-Mac|m",                // ids are case-sensitive
        " this-mac|m",               // no trimming
        "mac|m",                     // unknown id
        "|this-mac|m",               // empty id
    };
    for (const char* text : rejects)
        EXPECT_FALSE(ProofLedgerPlace::parse(QString::fromUtf8(text))) << text;
}

TEST(ProofLedgerPlaceTest, AOneTextPlaceWhoseModelHoldsABarDoesNotReadBack)
{
    // Only the first two bars split, so "this-mac|a|b" has three parts and no one-text place
    // carries three. Model names of the runtimes never contain a bar; this pins the rule.
    const ProofLedgerPlace place = ProofLedgerPlace::thisMac(QStringLiteral("a|b"));
    EXPECT_EQ(place.id(), QStringLiteral("this-mac|a|b"));
    EXPECT_FALSE(ProofLedgerPlace::parse(place.id()));
}

}  // namespace
