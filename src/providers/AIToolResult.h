#pragma once

#include <QtCore/QString>

// The answer to one tool call, as the model is given it: the call it answers, the tool, the text
// (on failure a sentence that begins "Error: ") and whether the call failed.
struct AIToolResult {
    QString callID;
    QString name;
    QString content;
    bool isError = false;

    friend bool operator==(const AIToolResult&, const AIToolResult&) = default;
};
