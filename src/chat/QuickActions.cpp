/*
 * Maps each quick action to its menu title and to the instruction sent for it, and finds an action
 * again from its title by searching the list that gives the menu order.
 */
#include "chat/QuickActions.h"

using namespace Qt::StringLiterals;

namespace QuickActions {

QList<Action> all()
{
    return {Action::summarize, Action::explain, Action::rewrite, Action::draftReply, Action::extractActions};
}

QString rawValue(Action action)
{
    switch (action) {
    case Action::summarize:
        return u"Summarize"_s;
    case Action::explain:
        return u"Explain"_s;
    case Action::rewrite:
        return u"Rewrite"_s;
    case Action::draftReply:
        return u"Draft a reply"_s;
    case Action::extractActions:
        return u"Extract action items"_s;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return u"Summarize"_s;
}

std::optional<Action> fromRawValue(const QString& raw)
{
    // Titles are compared exactly: "Explain" gives explain, "explain" gives nothing. An action
    // left out of all() could not be found here.
    for (const Action action : all()) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

QString prompt(Action action)
{
    switch (action) {
    case Action::summarize:
        return u"Summarize this concisely."_s;
    case Action::explain:
        return u"Explain this in plain language."_s;
    case Action::rewrite:
        return u"Rewrite this to be clearer and more polished, keeping the original meaning."_s;
    case Action::draftReply:
        return u"Draft a thoughtful reply to this."_s;
    case Action::extractActions:
        return u"Extract the action items from this as a checklist."_s;
    }
    return QString();
}

}  // namespace QuickActions
