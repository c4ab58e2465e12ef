#pragma once

#include "network/SensitiveData.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

// The settings of one request to a model.
struct AIConfiguration {
    QString baseURLString;          // usually ending in "/v1"
    std::optional<QString> apiKey;  // sent as a bearer token by the OpenAI-compatible provider when non-empty
    QString model;
    double temperature = 0.7;
    qint64 maxOutputTokens = 1024;
    QString systemPrompt;           // the context builder places it first in the messages
    double requestTimeout = 120;    // seconds, for each network request of the turn
    bool preferStreaming = true;
    std::optional<QString> purpose; // sent by the OpenAI-compatible provider when non-empty
    SensitiveDataSet carrying;      // the user's data the request carries; selects the session
    bool thinksLonger = false;      // for the private cloud only
    QUuid ledgerTurn;               // the chat turn whose proof-ledger entries this request files; null: none

    // The base URL, trimmed and parsed. Throws ProviderError: invalidBaseURL for anything that is not
    // a usable http or https URL, insecureBaseURL for plain http to a host that is neither localhost,
    // a private address literal nor a ".local" name. Both carry baseURLString as configured.
    QUrl validatedBaseURL() const;
    // The chat-completions endpoint under the checked base URL; throws as validatedBaseURL.
    QUrl chatCompletionsURL() const;
    // For plain http to a ".local" name, the policy a request to the base URL connects under
    // (HttpRequest::refuseAddress): every address the name resolves to that is neither private nor
    // on this computer's local network is refused before anything is sent, so where ordinary DNS
    // answers ".local" names the key and the messages do not leave the network unencrypted. None
    // for https, localhost and address literals (validatedBaseURL judges those).
    std::function<bool(const QString& address)> plainHttpAddressRefusal() const;

    friend bool operator==(const AIConfiguration&, const AIConfiguration&) = default;
};
