/*
 * Checks the name against a short allow list, so an unfamiliar header stays behind.
 */
#include "network/HttpRequest.h"

bool HttpRequest::goesToAnotherOrigin(const QByteArray& name)
{
    for (const char* general : {"accept", "accept-encoding", "content-type"}) {
        if (name.compare(general, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
