#pragma once

#include "chat/ReplyNotifying.h"

// Reply notifications through the application's notification service, which posts none yet.
class ServiceReplyNotifying final : public ReplyNotifying {
public:
    void notifyReply(const QUuid&) override {}
    void notifyGhostReply() override {}
    void notifyProviderFailure(const QString&) override {}
};
