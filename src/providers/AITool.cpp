/*
 * Turns a tool description into the function-tool object a model receives, and translates
 * parameter kinds to JSON Schema type words and back.
 */
#include "providers/AITool.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;

QString rawValue(AITool::Parameter::Kind kind)
{
    switch (kind) {
    case AITool::Parameter::Kind::string:
        return u"string"_s;
    case AITool::Parameter::Kind::number:
        return u"number"_s;
    case AITool::Parameter::Kind::boolean:
        return u"boolean"_s;
    }
    return u"string"_s;
}

std::optional<AITool::Parameter::Kind> toolParameterKindFromRaw(const QString& raw)
{
    // Comparing through rawValue keeps both directions in step, but a new kind must also join this
    // list, or its word yields nothing.
    for (const auto kind : {AITool::Parameter::Kind::string, AITool::Parameter::Kind::number, AITool::Parameter::Kind::boolean}) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QJsonObject AITool::openAIToolsJSON() const
{
    QJsonObject properties;
    QJsonArray required;
    for (const Parameter& parameter : parameters) {
        QJsonObject property{{u"type"_s, rawValue(parameter.kind)}, {u"description"_s, parameter.description}};
        // In JSON Schema an empty enum would permit no value, so the key is left out when any
        // value is allowed.
        if (!parameter.allowedValues.isEmpty())
            property.insert(u"enum"_s, QJsonArray::fromStringList(parameter.allowedValues));
        properties.insert(parameter.name, property);
        if (parameter.required)
            required.append(parameter.name);
    }
    // Without required parameters the array is still sent, as [].
    const QJsonObject schema{{u"type"_s, u"object"_s}, {u"properties"_s, properties}, {u"required"_s, required}};
    const QJsonObject function{{u"name"_s, name}, {u"description"_s, description}, {u"parameters"_s, schema}};
    return QJsonObject{{u"type"_s, u"function"_s}, {u"function"_s, function}};
}
