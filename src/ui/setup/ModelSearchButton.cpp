/*
 * Turns the state of a model search into words, and drives a button's BusyButton from it.
 */
#include "ui/setup/ModelSearchButton.h"

#include "ui/style/BusyButton.h"

using namespace Qt::StringLiterals;

namespace ModelSearchButton {

QString words(const ModelServerBrowser::State& state)
{
    using Kind = ModelServerBrowser::State::Kind;
    switch (state.kind) {
    case Kind::idle:
        return {};
    case Kind::searching:
        return u"Finding models\u2026"_s;
    case Kind::found:
        return state.models.size() == 1 ? u"Found 1 model."_s : u"Found %1 models."_s.arg(state.models.size());
    case Kind::failed:
        return state.message;
    }
    return {};
}

// Acts only on a change between busy and not busy: repeated searching states do not start it
// again, and an outcome is passed on only if the button was busy.
void follow(QAbstractButton& button, const ModelServerBrowser::State& state)
{
    BusyButton& busy = BusyButton::of(button);
    if (state.kind == ModelServerBrowser::State::Kind::searching) {
        if (!busy.isBusy())
            busy.start(words(state));
    } else if (busy.isBusy()) {
        busy.finish(words(state));
    }
}

}  // namespace ModelSearchButton
