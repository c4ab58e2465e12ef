/*
 * Turns a permission error into a chat banner, handing a screen-glance error to the builder of the
 * glance's own banners.
 */
#include "chat/PermissionBanner.h"

#include "app/ScreenGlanceError.h"
#include "app/UserPresentableError.h"
#include "chat/ErrorPresentation.h"

namespace PermissionBanner {

ChatViewModel::ErrorBanner of(const UserPresentableError& error)
{
    using Banner = ChatViewModel::ErrorBanner;
    // That builder takes an exception pointer, so the error is copied into one under the type the
    // cast found.
    if (const auto* glanceError = dynamic_cast<const ScreenGlanceError*>(&error))
        return screenGlanceBanner(std::make_exception_ptr(*glanceError), false);
    return Banner{error.message(), error.suggestion(), error.isRetryable(), std::nullopt, Banner::Retry::glance(false)};
}

}  // namespace PermissionBanner
