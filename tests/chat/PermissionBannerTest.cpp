/*
 * Checks how an error becomes the chat's error banner when a screen glance is refused or fails.
 * One table pairs errors with the recovery each banner should offer, and the loop builds the
 * banner and compares the rest with the error's own getters, so rewording an error needs no change
 * here.
 */
#include "chat/PermissionBanner.h"

#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Banner = ChatViewModel::ErrorBanner;

TEST(PermissionBanner, AScreenGlanceErrorKeepsItsRecoveryAndEveryErrorItsTexts)
{
    struct Case {
        const char* name;
        // Held through the base class so that the table can mix two error classes; the
        // ProviderError row shows that an error of another kind offers no recovery.
        std::shared_ptr<UserPresentableError> error;
        std::optional<Banner::Recovery> recovery;
    };
    const Case cases[] = {
        {"screen recording not allowed", std::make_shared<ScreenGlanceError>(ScreenGlanceError::permissionNeeded()),
         Banner::Recovery::openScreenRecordingSettings},
        {"allowed, not yet in effect", std::make_shared<ScreenGlanceError>(ScreenGlanceError::needsRelaunch()),
         Banner::Recovery::relaunchForScreenRecording},
        {"capture failed", std::make_shared<ScreenGlanceError>(ScreenGlanceError::captureFailed()), std::nullopt},
        {"any other error", std::make_shared<ProviderError>(ProviderError::rateLimited()), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Banner banner = PermissionBanner::of(*c.error);
        EXPECT_EQ(banner.message, c.error->message());
        EXPECT_EQ(banner.suggestion, c.error->suggestion());
        EXPECT_EQ(banner.retryable, c.error->isRetryable());
        EXPECT_EQ(banner.recovery, c.recovery);
        // Retry glances again, without summarising.
        EXPECT_EQ(banner.retry.kind, Banner::Retry::Kind::glance);
        EXPECT_FALSE(banner.retry.autoSummarize);
    }
}

}  // namespace
