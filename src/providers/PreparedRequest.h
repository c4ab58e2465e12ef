#pragma once

#include "providers/AIConfiguration.h"
#include "providers/AIMessage.h"
#include "providers/AITool.h"

#include <QtCore/QList>

// What a turn sends: the messages, the configuration with its finished system prompt, the tools
// offered and whether memory notes may be used.
struct PreparedRequest {
    QList<AIMessage> messages;
    AIConfiguration configuration;
    QList<AITool> tools;
    bool memoryAllowed = false;
};
