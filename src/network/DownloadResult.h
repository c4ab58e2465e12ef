#pragma once

#include "network/HttpHeaders.h"

#include <QtCore/QUrl>

// The end of a download. The file is written only for a success status (200 to 299); for any other
// status nothing is written and `saved` is false.
struct DownloadResult {
    int statusCode = 0;
    HttpHeaders headers;
    QUrl url;
    qint64 bytesWritten = 0;
    bool saved = false;
};
