#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The server app the user says runs on another computer of the local network.
enum class ModelServerApp {
    ollama,
    lmStudio,
    other,
};

namespace ModelServerApps {

// Every app, in the order the screens list them.
QList<ModelServerApp> all();
// The stored text of an app ("ollama", "lmStudio", "other").
QString rawValue(ModelServerApp app);
// The app stored as `raw`; none when the text names no app.
std::optional<ModelServerApp> fromRawValue(const QString& raw);
// The port the app listens on unless told otherwise.
int defaultPort(ModelServerApp app);
// The app's name as it is written inside messages ("Ollama", "LM Studio", "the model app").
QString messageName(ModelServerApp app);

}  // namespace ModelServerApps
