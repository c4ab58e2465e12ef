#pragma once

#include "network/HttpHeaders.h"
#include "network/LineSplitter.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <optional>

// One HTTP request as a caller describes it. Sessions set nothing of their own: no cookies, no
// cache, no credentials beyond the headers given here.
struct HttpRequest {
    QUrl url;
    // The text `url` was read from (or the base address it was built on), when a person wrote it:
    // the network ledger and refusals name the host with the letter case written there. Only its
    // host is used, and only when it names the URL's host. Empty: the URL's host.
    QString addressAsWritten;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    // The longest time without any byte moving, once connected, and the longest wait for the
    // connection itself. A slow but steady transfer may run longer.
    std::chrono::milliseconds timeout{60'000};
    // The longest time the whole request may take, redirects included; none when not set.
    std::optional<std::chrono::milliseconds> deadline;
    // The most body bytes a response may bring; a larger body ends the transfer as it arrives.
    qint64 maxResponseBytes = 64LL * 1024 * 1024;
    // The most body bytes read of a final response whose status lies outside 200 to 299: the body
    // ends there without an error, and the rest is never read. None: maxResponseBytes applies.
    std::optional<qint64> maxErrorBodyBytes;
    // The longest line a streamed body (EgressSession::stream) may send, without its line feed; a
    // longer line ends the transfer with NetworkError::lineTooLong as it arrives.
    qsizetype maxLineBytes = LineSplitter::defaultMaximumLineLength;
    // For a streamed body (EgressSession::stream): whether a line is the reply's last event in the
    // protocol it speaks (a server-sent "data: [DONE]", a final JSON line). Asked on the transfer's
    // thread with every line of the final response. Once a line answers true the reply is whole:
    // however the transfer ends after it (the server or this application closing the connection, a
    // stop, a connection that breaks), the request counts as completed with its HTTP status, and the
    // lines end normally. None: only the end of the body itself completes the reply.
    std::function<bool(QByteArrayView line)> endOfReply;
    // Asked at connect time, on the transfer's thread, with the numeric text of every address a hop
    // is about to connect to (after name resolution, on every hop); an address it refuses is never
    // connected to, and a hop left with no address fails with NetworkError::egressRefused. None: any.
    std::function<bool(const QString& address)> refuseAddress;
    // Asked before a redirect is followed, with its target; when it answers false the redirect
    // response itself (its status and head, without a body) ends the request. None: follow.
    std::function<bool(const QUrl& target)> allowRedirect;

    // Whether a header goes on when a redirect leads to another origin: only those that describe the
    // request itself (Accept, Accept-Encoding, Content-Type). Every other header was set for the
    // first origin (Authorization, Cookie, an API key under any name) and stays behind.
    static bool goesToAnotherOrigin(const QByteArray& name);
};
