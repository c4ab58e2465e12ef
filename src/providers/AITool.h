#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

// A tool offered to the model, as the providers send it. Only what the request needs is here: the
// name, what it does and its parameters.
struct AITool {
    struct Parameter {
        enum class Kind { string, number, boolean };

        QString name;
        Kind kind = Kind::string;
        QString description;
        QStringList allowedValues;  // empty: any value
        bool required = false;

        friend bool operator==(const Parameter&, const Parameter&) = default;
    };

    QString name;
    QString description;
    QList<Parameter> parameters;

    // The tool as an OpenAI-style function tool: {"type": "function", "function": {name,
    // description, parameters}}. Both model providers send this object.
    QJsonObject openAIToolsJSON() const;

    friend bool operator==(const AITool&, const AITool&) = default;
};

QString rawValue(AITool::Parameter::Kind kind);
