/*
 * Turns the loosely formatted text of a call block into a list of calls. The text loses its code
 * fence, is narrowed to its outermost braces and parsed once as JSON; the entries found there
 * become calls, with their arguments kept as JSON text for later reading. A bad entry is skipped
 * alone, while text that does not parse yields no calls.
 */
#include "providers/ToolCallBlockParser.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The text of a code fence's body: the opening fence line is dropped, and the text is cut before
// the last fence.
QString withoutCodeFence(QString text)
{
    const QString fence = u"```"_s;
    if (!text.startsWith(fence))
        return text;
    const qsizetype lineEnd = text.indexOf(u'\n');
    if (lineEnd >= 0)
        text.remove(0, lineEnd + 1);
    const qsizetype closing = text.lastIndexOf(fence);
    if (closing >= 0)
        text.truncate(closing);
    return text;
}

// An empty array passes too, so {"calls": []} gives no calls instead of falling back to a
// top-level name. One entry that is not an object rejects the whole array.
bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& entry) { return entry.isObject(); });
}

// "arguments" wins over "parameters" whenever the key is present, even if its value is null, which
// then gives "{}". A string is taken as already encoded JSON and passed on unparsed.
QString argumentsText(const QJsonObject& entry)
{
    QJsonValue arguments;
    if (entry.contains(u"arguments"_s))
        arguments = entry.value(u"arguments"_s);
    else if (entry.contains(u"parameters"_s))
        arguments = entry.value(u"parameters"_s);
    else
        return u"{}"_s;

    if (arguments.isString())
        return arguments.toString();
    if (arguments.isObject())
        return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
    if (arguments.isArray())
        return QString::fromUtf8(QJsonDocument(arguments.toArray()).toJson(QJsonDocument::Compact));
    return u"{}"_s;
}

}  // namespace

QList<AIToolCall> parseToolCallBlock(const QString& block, const QString& idPrefix)
{
    const QString text = withoutCodeFence(block.trimmed());

    // The widest span of braces drops prose on both sides: Sure: {"name":"x"} done becomes
    // {"name":"x"}.
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    if (first < 0 || last <= first)
        return {};

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(first, last - first + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();

    QJsonArray entries;
    if (!object.isEmpty() && isArrayOfObjects(object.value(u"calls"_s)))
        entries = object.value(u"calls"_s).toArray();
    else if (object.value(u"name"_s).isString())
        entries.append(object);
    else
        return {};

    QList<AIToolCall> calls;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.isEmpty())
            continue;
        const QJsonValue nameValue = entry.value(u"name"_s);
        if (!nameValue.isString())
            continue;
        const QString name = nameValue.toString().trimmed();
        if (name.isEmpty())
            continue;
        // The id uses the entry's index, not the count of calls kept: with prefix "t" and entry 1
        // skipped, the ids are "t-0" and "t-2".
        calls.append(AIToolCall{idPrefix + u'-' + QString::number(i), name, argumentsText(entry)});
    }
    return calls;
}
