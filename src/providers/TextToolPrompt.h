#pragma once

#include "providers/AIMessage.h"
#include "providers/AITool.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

// The prompt side of the text tool-call protocol, for a model that is reached with exactly one
// system text and one user text and has no native tool fields: the abilities and a strict reply
// format are described in the system text, and the whole conversation, earlier calls and their
// results included, is flattened into the two texts. The model asks for abilities by writing one
// block of JSON between the start and end markers; ToolReplyBuffer and parseToolCallBlock read it
// back.

// The frame of a block of calls in a reply.
inline constexpr QStringView toolCallsStartMarker = u"<<<ZARAVEL_TOOL_CALLS>>>";
inline constexpr QStringView toolCallsEndMarker = u"<<<END_ZARAVEL_TOOL_CALLS>>>";
// The frame of one ability result in the user text.
inline constexpr QStringView toolResultOpener = u"<<<RESULT>>>";
inline constexpr QStringView toolResultCloser = u"<<<END RESULT>>>";

// The system text and the user text of one request.
struct FlattenedTranscript {
    QString systemText;
    QString userText;

    friend bool operator==(const FlattenedTranscript&, const FlattenedTranscript&) = default;
};

// The offered abilities as text: each tool with its parameters, then the how-to block; the
// no-abilities block when `tools` is empty. Only name, description and parameters are read.
QString abilityList(const QList<AITool>& tools);

// How the model asks for abilities: the reply format with the markers and its rules. Built once.
const QString& howToUseBlock();

// The request's messages, the system prompt and the offered tools as the two texts. The system
// text holds the system prompt, the conversation's system messages, the ability list and, unless
// `thinksLonger`, a note to keep reasoning short; the user text holds the conversation as PERSON,
// YOU, YOU ASKED FOR and ABILITY RESULT paragraphs. Images are not carried. Tool results are
// framed as untrusted data, and any copy of the protocol's markers inside a result is rewritten
// so a result can neither close its own frame nor forge a block of calls.
FlattenedTranscript flattenTranscript(const QList<AIMessage>& messages, const QString& systemPrompt,
                                      const QList<AITool>& tools, bool thinksLonger);

// `content` with every copy of the protocol's four markers, in any letter case, rewritten to a
// harmless bracketed form ("<<<END RESULT>>>" becomes "[end-result]").
QString neutraliseToolProtocolMarkers(const QString& content);
