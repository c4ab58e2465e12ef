/*
 * Gives each feature two fixed texts, a raw one and a label, and finds a feature again from its
 * raw text. The reverse lookup compares against toRaw(), so each raw text is spelled in one place.
 * A new feature needs a case in both switches and a place in allEgressFeatures.
 */
#include "network/EgressFeature.h"

using namespace Qt::StringLiterals;

QString toRaw(EgressFeature feature)
{
    switch (feature) {
    case EgressFeature::aiModel:
        return u"aiModel"_s;
    case EgressFeature::aiSetup:
        return u"aiSetup"_s;
    case EgressFeature::webSearch:
        return u"webSearch"_s;
    case EgressFeature::webPage:
        return u"webPage"_s;
    case EgressFeature::feedback:
        return u"feedback"_s;
    case EgressFeature::crashReports:
        return u"crashReports"_s;
    case EgressFeature::serverList:
        return u"serverList"_s;
    case EgressFeature::credentialExchange:
        return u"credentialExchange"_s;
    }
    // Reached only by a value outside the enum, for instance one cast from an integer, and
    // undefined behaviour then.
    Q_UNREACHABLE();
    return {};
}

std::optional<EgressFeature> egressFeatureFromRaw(const QString& raw)
{
    // A feature left out of the array would not be found here, even though toRaw() names it.
    for (const EgressFeature feature : allEgressFeatures) {
        if (raw == toRaw(feature))
            return feature;
    }
    return std::nullopt;
}

QString label(EgressFeature feature)
{
    switch (feature) {
    case EgressFeature::aiModel:
        return u"AI model"_s;
    case EgressFeature::aiSetup:
        return u"Local AI setup"_s;
    case EgressFeature::webSearch:
        return u"Web search"_s;
    case EgressFeature::webPage:
        return u"Web page"_s;
    case EgressFeature::feedback:
        return u"Feedback"_s;
    case EgressFeature::crashReports:
        return u"Crash reports"_s;
    case EgressFeature::serverList:
        return u"Private cloud server list"_s;
    case EgressFeature::credentialExchange:
        return u"Service credentials"_s;
    }
    Q_UNREACHABLE();
    return {};
}
