/*
 * Maps roles to the texts they are stored by and back, with one switch as the source for both
 * directions.
 */
#include "app/MessageRole.h"

using namespace Qt::StringLiterals;

QString toRaw(MessageRole role)
{
    switch (role) {
    case MessageRole::user:
        return u"user"_s;
    case MessageRole::assistant:
        return u"assistant"_s;
    case MessageRole::system:
        return u"system"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<MessageRole> messageRoleFromRaw(const QString& raw)
{
    // A role left out of this list could be written but not read back.
    for (const MessageRole role : {MessageRole::user, MessageRole::assistant, MessageRole::system}) {
        if (raw == toRaw(role))
            return role;
    }
    return std::nullopt;
}
