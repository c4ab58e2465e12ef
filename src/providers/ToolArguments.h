#pragma once

#include <QtCore/QString>

#include <optional>

// Reading one argument of a tool call out of the arguments text the model wrote. Arguments that do
// not parse as a JSON object read as an empty object; a missing or unusable value gives nothing,
// never an error.

// A string as written; a number as its plain decimal text (30 stays "30"); true and false as "1"
// and "0". Nothing for null, arrays and objects.
std::optional<QString> toolStringArgument(const QString& key, const QString& argumentsJSON);

// A number; true and false as 1 and 0; a string only when the whole text is a C-locale number
// with no leading blank. Non-finite values (nan, inf, overflow) give nothing.
std::optional<double> toolNumberArgument(const QString& key, const QString& argumentsJSON);
