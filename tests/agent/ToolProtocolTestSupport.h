/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they stay in the
 * global namespace beside QString and AIToolCall, and inline so that several test files can
 * include them.
 */
#pragma once

#include "providers/AIToolCall.h"

#include <QtCore/QString>

#include <ostream>

// Readable failure messages for the protocol tests.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline void PrintTo(const AIToolCall& call, std::ostream* out)
{
    *out << "{id: " << call.id.toStdString() << ", name: " << call.name.toStdString()
         << ", arguments: " << call.argumentsJSON.toStdString() << '}';
}
