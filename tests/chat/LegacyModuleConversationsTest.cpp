/*
 * Checks how a set of conversation IDs is read from and written to one settings key, where it is
 * kept as a JSON array of UUID strings. The first test puts raw values under the key in an
 * in-memory repository and compares what the reader makes of them, including malformed ones. The
 * second writes through the storing function and reads back from a real settings file, opening a
 * new repository at each step.
 */
#include "chat/LegacyModuleConversations.h"

#include "app/SettingsRepository.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using LegacyModuleConversations::legacyModuleConversationIDs;
using LegacyModuleConversations::storeLegacyModuleConversationIDs;

// The cases write under this key directly, so it has to be the one the reader uses. With a
// different key the cases that expect an empty set would still pass, and only those that expect
// IDs would fail.
const QString key = u"chat.legacyModuleConversations.v1"_s;
const QUuid first = QUuid::fromString(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
const QUuid second = QUuid::fromString(u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_s);

struct StoredCase {
    const char* description;
    std::function<void(SettingsRepository&)> store;
    QSet<QUuid> expected;
};

// QByteArray takes the text up to its terminating zero, so the bytes passed here must not contain
// one.
void storeBytes(SettingsRepository& settings, const char* json) { settings.setData(QByteArray(json), key); }

// Bad input is handled at two levels: a string that isn't a UUID is skipped and the rest kept, but
// one element that isn't a string makes the whole array read as empty, even after a valid ID.
TEST(LegacyModuleConversationIDs, ReadsTheStoredArrayOfUUIDStrings)
{
    const std::vector<StoredCase> cases{
        {"missing key", [](SettingsRepository&) {}, {}},
        {"empty array", [](SettingsRepository& s) { storeBytes(s, "[]"); }, {}},
        {"valid ids in either case, repeated",
         [](SettingsRepository& s) {
             // Three strings give two IDs, since the third is the first in lower case.
             storeBytes(s, R"(["E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
                              "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"])");
         },
         {first, second}},
        {"strings that are not a UUID are skipped",
         [](SettingsRepository& s) {
             // Only the first of the seven strings is accepted. The last four are near misses of
             // second, with braces, a leading space, no hyphens and a final G that isn't a hex
             // digit. A null QUuid can't serve as the sign of a bad string, because the nil UUID
             // in the next case is a valid entry.
             storeBytes(s, R"(["E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "", "not-a-uuid",
                              "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", " 3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                              "3F2504E04F8911D39A0C0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C330G"])");
         },
         {first}},
        {"the nil UUID is a UUID",
         [](SettingsRepository& s) { storeBytes(s, R"(["00000000-0000-0000-0000-000000000000"])"); }, {QUuid()}},
        {"an array with a value that is not a string",
         [](SettingsRepository& s) { storeBytes(s, R"(["E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 7])"); }, {}},
        {"an array of arrays",
         [](SettingsRepository& s) { storeBytes(s, R"([["E621E1F8-C36C-495A-93FC-0C247A3E6E5F"]])"); }, {}},
        {"a JSON object",
         [](SettingsRepository& s) { storeBytes(s, R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"); }, {}},
        {"a JSON string", [](SettingsRepository& s) { storeBytes(s, R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")"); },
         {}},
        {"bytes that are not JSON", [](SettingsRepository& s) { storeBytes(s, "\xff\xfe["); }, {}},
        {"a text rather than an array",
         [](SettingsRepository& s) { s.setString(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, key); }, {}},
        {"a number", [](SettingsRepository& s) { s.setInteger(1, key); }, {}},
    };
    for (const StoredCase& c : cases) {
        // Each case gets its own repository, so no value is left under the key for the next one.
        InMemorySettingsRepository settings;
        c.store(settings);
        EXPECT_EQ(legacyModuleConversationIDs(settings), c.expected) << c.description;
    }
}

// What the cleanup stores survives the settings file and reads back, and an empty list still
// leaves the key in place (the cleanup runs only while the key is missing).
TEST(LegacyModuleConversationIDs, StoredIDsSurviveTheSettingsFile)
{
    // Declared first so that it is destroyed last, after the repository that uses a file in it.
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"settings.ini"_s);
    {
        // The block ends this repository before the next one opens the same path, so the IDs read
        // there have to come from the file.
        UserDefaultsSettingsRepository settings(path);
        storeLegacyModuleConversationIDs({first, second, first}, settings);
    }
    {
        UserDefaultsSettingsRepository settings(path);
        // The list stored had first twice, and it reads back as a set of two. The extra
        // parentheses keep the macro from splitting the braces at the comma.
        EXPECT_EQ(legacyModuleConversationIDs(settings), (QSet<QUuid>{first, second}));
        storeLegacyModuleConversationIDs({}, settings);
    }
    UserDefaultsSettingsRepository settings(path);
    // A missing key also reads as an empty set, so contains is what tells a stored empty list from
    // one that was never stored.
    EXPECT_TRUE(settings.contains(key));
    EXPECT_TRUE(legacyModuleConversationIDs(settings).isEmpty());
}

}  // namespace
