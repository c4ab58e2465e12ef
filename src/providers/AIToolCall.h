#pragma once

#include <QtCore/QString>

// One call the model asked for: its identifier, the tool's name and the arguments as a JSON object
// in text form.
struct AIToolCall {
    QString id;
    QString name;
    QString argumentsJSON;

    friend bool operator==(const AIToolCall&, const AIToolCall&) = default;
};
