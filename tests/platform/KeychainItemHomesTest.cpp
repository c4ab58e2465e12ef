#include "platform/keychain/KeychainItemHomes.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// What one run remembers, the next run reads back; the file is owner-only even under a permissive
// umask, and holds no value.
TEST(KeychainItemHomesTest, ARecordSurvivesTheRunAndIsOwnerOnly)
{
    TestSupport::TemporaryFolder temp;
    const QString path = temp.filePath(u"keychain/homes.json"_s);
    const mode_t previousUmask = umask(0);
    {
        KeychainItemHomes homes(path);
        EXPECT_EQ(homes.placeOf(u"svc"_s, u"a"_s), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(path));
        homes.remember(u"svc"_s, u"a"_s, KeychainPlace::secretService);
        homes.remember(u"svc"_s, u"b"_s, KeychainPlace::protectedFile);
        homes.remember(u"other"_s, u"a"_s, KeychainPlace::protectedFile);
        homes.forget(u"svc"_s, u"b"_s);
    }
    umask(previousUmask);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(temp.filePath(u"keychain"_s)), 0700u);

    KeychainItemHomes next(path);
    EXPECT_EQ(next.placeOf(u"svc"_s, u"a"_s), KeychainPlace::secretService);
    EXPECT_EQ(next.placeOf(u"svc"_s, u"b"_s), std::nullopt);
    EXPECT_EQ(next.placeOf(u"other"_s, u"a"_s), KeychainPlace::protectedFile);
    next.remember(u"svc"_s, u"a"_s, KeychainPlace::protectedFile);
    EXPECT_EQ(KeychainItemHomes(path).placeOf(u"svc"_s, u"a"_s), KeychainPlace::protectedFile);
}

// A record that cannot be understood remembers nothing, and is replaced by the next change; an entry
// naming an unknown place is skipped.
TEST(KeychainItemHomesTest, AnUnreadableRecordRemembersNothing)
{
    const struct {
        QByteArray contents;
        std::optional<KeychainPlace> placeOfA;
    } cases[] = {
        {"not json", std::nullopt},
        {R"({"version":2,"items":[{"service":"svc","account":"a","place":"secretService"}]})", std::nullopt},
        {R"({"version":1,"items":[{"service":"svc","account":"a","place":"elsewhere"},)"
         R"({"service":"svc","account":"b","place":"secretService"}]})",
         std::nullopt},
        {R"({"version":1,"items":[{"service":"svc","account":"a","place":"secretService"}]})",
         KeychainPlace::secretService},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents.toStdString());
        TestSupport::TemporaryFolder temp;
        const QString path = temp.write(u"homes.json"_s, c.contents);
        KeychainItemHomes homes(path);
        EXPECT_EQ(homes.placeOf(u"svc"_s, u"a"_s), c.placeOfA);
        homes.remember(u"svc"_s, u"c"_s, KeychainPlace::memory);
        EXPECT_EQ(KeychainItemHomes(path).placeOf(u"svc"_s, u"c"_s), KeychainPlace::memory);
    }
}

}  // namespace
