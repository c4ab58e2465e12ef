#pragma once

#include "network/HttpHeaders.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

// A finished response read whole. Redirects were followed: `url` is where the response came from.
struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QUrl url;
    QByteArray body;
};
