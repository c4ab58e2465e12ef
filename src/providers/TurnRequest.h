#pragma once

#include "network/SensitiveData.h"
#include "providers/ContextBuilder.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// One chat turn as the chat session hands it to the router.
struct TurnRequest {
    QList<ContextBuilder::HistoryItem> history;  // oldest first
    std::optional<QString> rollingSummary;
    std::optional<qint64> maxTokens;     // the budget when a cut-off reply is continued
    std::optional<QString> visionModel;  // the model an image turn moves to
    std::optional<QString> toolsModel;   // the model a tools turn moves to
    SensitiveDataSet carrying;           // the user's data the turn carries
    bool memoryEligible = true;          // false in the ghost chat
};
