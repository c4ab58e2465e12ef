#include "network/HttpRequest.h"

bool HttpRequest::isCredentialHeader(const QByteArray& name)
{
    for (const char* credential : {"authorization", "proxy-authorization", "cookie", "x-subscription-token"}) {
        if (name.compare(credential, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
