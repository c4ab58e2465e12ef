#pragma once

#include "network/HttpHeaders.h"

#include "support/AsyncStream.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

// A response whose head has arrived and whose body arrives as lines (server-sent events,
// newline-delimited JSON). Each line comes without its line feed and without a carriage return
// before it; empty lines are delivered too. The stream ends when the body ends, or with the
// transfer's error (NetworkError) or CancelledError. Cancelling or dropping `lines` stops the
// transfer at once.
struct StreamedResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QUrl url;
    AsyncStream<QByteArray>::Consumer lines;
};
