#pragma once

#include "chat/ChatViewModel.h"

class UserPresentableError;

// The banner shown when a tool needs a permission the user has not given (the tool registry asks
// for attention). Its Retry glances at the screen again, without summarising.
namespace PermissionBanner {

// A screen-glance error gives the glance's own banner, recovery button included; any other error
// its own texts and retry flag, without a recovery.
ChatViewModel::ErrorBanner of(const UserPresentableError& error);

}  // namespace PermissionBanner
