/*
 * Maps message states to the texts they are stored by and back; reading compares against what
 * writing produces, so the two cannot drift apart.
 */
#include "app/MessageStatus.h"

using namespace Qt::StringLiterals;

QString toRaw(MessageStatus status)
{
    // Stored messages carry these texts: change one, and rows written before no longer match any
    // state.
    switch (status) {
    case MessageStatus::pending:
        return u"pending"_s;
    case MessageStatus::streaming:
        return u"streaming"_s;
    case MessageStatus::delivered:
        return u"delivered"_s;
    case MessageStatus::failed:
        return u"failed"_s;
    case MessageStatus::cancelled:
        return u"cancelled"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<MessageStatus> messageStatusFromRaw(const QString& raw)
{
    // An enum cannot be iterated, so a new state has to be added here too.
    for (const MessageStatus status : {MessageStatus::pending, MessageStatus::streaming, MessageStatus::delivered,
                                       MessageStatus::failed, MessageStatus::cancelled}) {
        if (raw == toRaw(status))
            return status;
    }
    return std::nullopt;
}
