#include "app/AppAppearance.h"
#include "app/ChatTextSize.h"
#include "app/ConversationRetention.h"
#include "app/ShortcutPreset.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Texts that are no raw value of any of the enumerations: the stored text must match exactly.
const QString notRawTexts[] = {u""_s, u"Dark"_s, u"MEDIUM"_s, u" forever"_s, u"optionSpace "_s, u"unknown"_s};

TEST(SettingsEnumerations, AppAppearanceCasesRawTextsAndTitles)
{
    const struct {
        AppAppearance appearance;
        QString raw;
        QString title;
    } cases[] = {
        {AppAppearance::system, u"system"_s, u"Match System"_s},
        {AppAppearance::light, u"light"_s, u"Light"_s},
        {AppAppearance::dark, u"dark"_s, u"Dark"_s},
        {AppAppearance::gallery, u"gallery"_s, u"Gallery"_s},
    };
    ASSERT_EQ(std::size(cases), allAppAppearances.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(allAppAppearances[i], c.appearance) << "the list of all cases keeps the table's order";
        EXPECT_EQ(toRaw(c.appearance), c.raw);
        EXPECT_EQ(appAppearanceFromRaw(c.raw), c.appearance);
        EXPECT_EQ(title(c.appearance), c.title);
    }
    for (const QString& text : notRawTexts)
        EXPECT_EQ(appAppearanceFromRaw(text), std::nullopt) << text.toStdString();
}

TEST(SettingsEnumerations, ShortcutPresetCasesLabelsKeysAndModifiers)
{
    const struct {
        ShortcutPreset preset;
        QString raw;
        QString label;
        std::optional<int> keyCode;
        std::optional<int> modifiers;
    } cases[] = {
        {ShortcutPreset::optionSpace, u"optionSpace"_s, u"Alt+Space"_s, 49, 2048},
        {ShortcutPreset::controlSpace, u"controlSpace"_s, u"Ctrl+Space"_s, 49, 4096},
        {ShortcutPreset::commandShiftSpace, u"commandShiftSpace"_s, u"Ctrl+Shift+Space"_s, 49, 768},
        {ShortcutPreset::optionC, u"optionC"_s, u"Alt+C"_s, 8, 2048},
        {ShortcutPreset::optionV, u"optionV"_s, u"Alt+V"_s, 9, 2048},
        {ShortcutPreset::functionF13, u"functionF13"_s, u"F13"_s, 105, 0},
        {ShortcutPreset::disabled, u"disabled"_s, u"Disabled"_s, std::nullopt, std::nullopt},
    };
    ASSERT_EQ(std::size(cases), allShortcutPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(allShortcutPresets[i], c.preset);
        EXPECT_EQ(toRaw(c.preset), c.raw);
        EXPECT_EQ(shortcutPresetFromRaw(c.raw), c.preset);
        EXPECT_EQ(label(c.preset), c.label);
        EXPECT_EQ(keyCode(c.preset), c.keyCode);
        EXPECT_EQ(modifiers(c.preset), c.modifiers);
    }
    EXPECT_EQ(shortcutCommandModifier | shortcutShiftModifier, 768);
    for (const QString& text : notRawTexts)
        EXPECT_EQ(shortcutPresetFromRaw(text), std::nullopt) << text.toStdString();
}

TEST(SettingsEnumerations, ChatTextSizeCasesTitlesAndPointSizes)
{
    const struct {
        ChatTextSize size;
        QString raw;
        QString title;
        double points;
    } cases[] = {
        {ChatTextSize::small, u"small"_s, u"Small"_s, 13.0},
        {ChatTextSize::medium, u"medium"_s, u"Medium"_s, 14.5},
        {ChatTextSize::large, u"large"_s, u"Large"_s, 16.0},
    };
    ASSERT_EQ(std::size(cases), allChatTextSizes.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(allChatTextSizes[i], c.size);
        EXPECT_EQ(toRaw(c.size), c.raw);
        EXPECT_EQ(chatTextSizeFromRaw(c.raw), c.size);
        EXPECT_EQ(title(c.size), c.title);
        EXPECT_EQ(bodyPointSize(c.size), c.points);
    }
    for (const QString& text : notRawTexts)
        EXPECT_EQ(chatTextSizeFromRaw(text), std::nullopt) << text.toStdString();
}

TEST(SettingsEnumerations, ChatTextSizeStepsWithinTheListAndStopsAtEitherEnd)
{
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    const struct {
        ChatTextSize from;
        int offset;
        std::optional<ChatTextSize> expected;
    } cases[] = {
        {ChatTextSize::small, 1, ChatTextSize::medium},
        {ChatTextSize::medium, 1, ChatTextSize::large},
        {ChatTextSize::large, -1, ChatTextSize::medium},
        {ChatTextSize::large, -2, ChatTextSize::small},
        {ChatTextSize::medium, 0, ChatTextSize::medium},
        {ChatTextSize::large, 1, std::nullopt},
        {ChatTextSize::small, -1, std::nullopt},
        {ChatTextSize::small, 3, std::nullopt},
        // Offsets at the limits of int must not wrap around into the list.
        {ChatTextSize::large, most, std::nullopt},
        {ChatTextSize::small, least, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepped(c.from, c.offset), c.expected) << toRaw(c.from).toStdString() << " by " << c.offset;
}

TEST(SettingsEnumerations, ConversationRetentionCasesTitlesAndIntervals)
{
    using std::chrono::seconds;
    const struct {
        ConversationRetention retention;
        QString raw;
        QString title;
        std::optional<seconds> interval;
    } cases[] = {
        {ConversationRetention::forever, u"forever"_s, u"Keep forever"_s, std::nullopt},
        {ConversationRetention::ninetyDays, u"ninetyDays"_s, u"90 days"_s, seconds(7'776'000)},
        {ConversationRetention::thirtyDays, u"thirtyDays"_s, u"30 days"_s, seconds(2'592'000)},
        {ConversationRetention::sevenDays, u"sevenDays"_s, u"7 days"_s, seconds(604'800)},
    };
    ASSERT_EQ(std::size(cases), allConversationRetentions.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(allConversationRetentions[i], c.retention);
        EXPECT_EQ(toRaw(c.retention), c.raw);
        EXPECT_EQ(conversationRetentionFromRaw(c.raw), c.retention);
        EXPECT_EQ(title(c.retention), c.title);
        EXPECT_EQ(interval(c.retention), c.interval);
    }
    for (const QString& text : notRawTexts)
        EXPECT_EQ(conversationRetentionFromRaw(text), std::nullopt) << text.toStdString();
}

}  // namespace
