#pragma once

#include "providers/ModelServerBrowser.h"

#include <QtCore/QString>

class QAbstractButton;

// The button that asks another computer for its models ("Find Models"), in the welcome and in the
// settings. It keeps the keyboard while the search runs (see BusyButton) and says once what the
// search found. A search started another way (a computer of the list chosen) makes it busy too, so
// its outcome is said as well.
namespace ModelSearchButton {

// What is said of a search's state: its progress while it runs, its outcome once it ended.
QString words(const ModelServerBrowser::State& state);

// Makes the button follow the search's state; call at each change of the state.
void follow(QAbstractButton& button, const ModelServerBrowser::State& state);

}  // namespace ModelSearchButton
