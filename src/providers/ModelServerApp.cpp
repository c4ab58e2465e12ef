/*
 * Maps each model server app to its stored text, default port and name in messages through plain
 * switches, and turns stored text back into an app. A new app needs a case in each switch and an
 * entry in all().
 */
#include "providers/ModelServerApp.h"

using namespace Qt::StringLiterals;

namespace ModelServerApps {

QList<ModelServerApp> all()
{
    return {ModelServerApp::ollama, ModelServerApp::lmStudio, ModelServerApp::other};
}

QString rawValue(ModelServerApp app)
{
    switch (app) {
    case ModelServerApp::ollama:
        return u"ollama"_s;
    case ModelServerApp::lmStudio:
        return u"lmStudio"_s;
    case ModelServerApp::other:
        return u"other"_s;
    }
    return {};
}

std::optional<ModelServerApp> fromRawValue(const QString& raw)
{
    for (ModelServerApp app : all()) {
        // Comparing against rawValue() keeps both directions in step. The match is exact and
        // case-sensitive, so "lmstudio" gives none.
        if (rawValue(app) == raw)
            return app;
    }
    return std::nullopt;
}

int defaultPort(ModelServerApp app)
{
    switch (app) {
    case ModelServerApp::ollama:
        return 11434;
    case ModelServerApp::lmStudio:
        return 1234;
    case ModelServerApp::other:
        return 8080;
    }
    return 8080;
}

QString messageName(ModelServerApp app)
{
    switch (app) {
    case ModelServerApp::ollama:
        return u"Ollama"_s;
    case ModelServerApp::lmStudio:
        return u"LM Studio"_s;
    case ModelServerApp::other:
        return u"the model app"_s;
    }
    return u"the model app"_s;
}

}  // namespace ModelServerApps
