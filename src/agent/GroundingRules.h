#pragma once

#include "providers/AITool.h"

#include <QtCore/QList>
#include <QtCore/QString>

// The paragraphs every chat request carries after its system prompt: what the model may claim to
// know, how to treat outside content, links, searching, actions it cannot take, the reply language,
// the screen, and the answer blocks the chat can draw. Chosen by which tools the request offers
// (by exact name only), so the text never promises an ability the request lacks nor denies one it
// has.
QString groundingRules(const QList<AITool>& offeredTools);
