#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

// What an outgoing request is for. Every request is made on a session for one feature; the network
// ledger shows the feature's label. The raw text is the case name.
enum class EgressFeature {
    aiModel,             // chat requests and the private cloud's attestation documents
    aiSetup,             // server probes, model inventory, the local runtime and its download
    webSearch,           // web searches
    webPage,             // reading a web page for the model
    feedback,            // bug reports
    crashReports,        // the crash-report service
    serverList,          // the signed lists of accepted private-cloud servers
    credentialExchange,  // the signed exchange of the credentials for the maker's services
};

// Every case, in this order.
inline constexpr std::array<EgressFeature, 8> allEgressFeatures{
    EgressFeature::aiModel,      EgressFeature::aiSetup,    EgressFeature::webSearch,
    EgressFeature::webPage,      EgressFeature::feedback,   EgressFeature::crashReports,
    EgressFeature::serverList,   EgressFeature::credentialExchange};

QString toRaw(EgressFeature feature);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<EgressFeature> egressFeatureFromRaw(const QString& raw);

// The name the network ledger and its export show ("AI model", "Local AI setup", ...).
QString label(EgressFeature feature);
