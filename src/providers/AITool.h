#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// An ability as it is offered to a model: what the model reads (name, description, parameters),
// whether a call waits for the user's approval, and how the ability is shown to the user.
struct AITool {
    struct Parameter {
        enum class Kind { string, number, boolean };

        QString name;
        Kind kind = Kind::string;
        QString description;
        bool required = false;
        QStringList allowedValues;  // empty: any value

        friend bool operator==(const Parameter&, const Parameter&) = default;
    };

    // Whether a call runs at once or waits for the user; `verb` is the short action phrase the
    // approval request shows. Two safe risks are equal whatever text they were given.
    class Risk {
    public:
        static Risk safe() { return Risk(false, {}); }
        static Risk needsApproval(QString verb) { return Risk(true, std::move(verb)); }

        bool isSafe() const { return !m_needsApproval; }
        bool needsUserApproval() const { return m_needsApproval; }
        const QString& verb() const { return m_verb; }

        friend bool operator==(const Risk&, const Risk&) = default;

    private:
        Risk(bool needsApproval, QString verb) : m_needsApproval(needsApproval), m_verb(std::move(verb)) {}
        bool m_needsApproval = false;
        QString m_verb;
    };

    QString name;
    QString description;
    QList<Parameter> parameters;
    Risk risk = Risk::safe();
    QString displayName;
    QString userDescription;

    // The tool as an OpenAI-style function tool: {"type": "function", "function": {name,
    // description, parameters}}. Both model providers send this object.
    QJsonObject openAIToolsJSON() const;

    friend bool operator==(const AITool&, const AITool&) = default;
};

QString rawValue(AITool::Parameter::Kind kind);
// The kind whose type word is exactly `raw` (case-sensitive); nothing for any other text.
std::optional<AITool::Parameter::Kind> toolParameterKindFromRaw(const QString& raw);
