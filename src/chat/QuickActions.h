#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The fixed instructions the quick-action menu sends with the pending attachment.
namespace QuickActions {

enum class Action { summarize, explain, rewrite, draftReply, extractActions };

// Every action, in menu order.
QList<Action> all();
// The title shown in the menu.
QString rawValue(Action action);
std::optional<Action> fromRawValue(const QString& raw);
// The message sent.
QString prompt(Action action);

}  // namespace QuickActions
