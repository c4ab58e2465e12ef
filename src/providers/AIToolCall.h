#pragma once

#include <QtCore/QString>

// One call the model asked for: its identifier, the tool's name and the arguments as a JSON object
// in text form.
struct AIToolCall {
    QString id;
    QString name;
    QString argumentsJSON;

    // The call on one line: the name and, in parentheses, the argument values ordered by key, each
    // on one line and cut at 80 characters; the bare name when there are no readable arguments.
    QString summaryLine() const;

    friend bool operator==(const AIToolCall&, const AIToolCall&) = default;
};
