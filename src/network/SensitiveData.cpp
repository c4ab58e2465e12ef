/*
 * Maps each kind of personal data to its raw text and its display words, and reads raw text back
 * by comparing it with toRaw of each listed kind, so both directions share one spelling.
 */
#include "network/SensitiveData.h"

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

QString toRaw(SensitiveData kind)
{
    switch (kind) {
    case SensitiveData::screenText:
        return u"screenText"_s;
    case SensitiveData::memory:
        return u"memory"_s;
    case SensitiveData::image:
        return u"image"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<SensitiveData> sensitiveDataFromRaw(const QString& raw)
{
    for (const SensitiveData kind : allSensitiveData) {
        if (raw == toRaw(kind))
            return kind;
    }
    return std::nullopt;
}

QString label(SensitiveData kind)
{
    switch (kind) {
    case SensitiveData::screenText:
        return u"screen text"_s;
    case SensitiveData::memory:
        return u"memory notes"_s;
    case SensitiveData::image:
        return u"attached images"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString carryingLabel(const SensitiveDataSet& carrying)
{
    if (carrying.empty())
        return u"none"_s;
    QStringList labels;
    for (const SensitiveData kind : carrying)
        labels.append(label(kind));
    // The set iterates in enum order, so the words are sorted here: screenText and image give
    // "attached images, screen text".
    labels.sort();
    return labels.join(u", "_s);
}
