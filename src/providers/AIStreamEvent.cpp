/*
 * Maps each stream event kind to a fixed word; the return after the switch makes a value outside
 * the enum read as text.
 */
#include "providers/AIStreamEvent.h"

using namespace Qt::StringLiterals;

QString rawValue(AIStreamEvent::Kind kind)
{
    switch (kind) {
    case AIStreamEvent::Kind::text:
        return u"text"_s;
    case AIStreamEvent::Kind::toolCalls:
        return u"toolCalls"_s;
    case AIStreamEvent::Kind::truncatedByTokenLimit:
        return u"truncatedByTokenLimit"_s;
    case AIStreamEvent::Kind::thinking:
        return u"thinking"_s;
    }
    return u"text"_s;
}
