#pragma once

class QWidget;

// The Tab order of a form whose parts are made as they are needed (a group's content made when it
// first opens, rows made as a list fills): Qt puts a widget that joins a window at the end of the
// window's Tab chain, wherever it is shown.
namespace FocusOrder {

// Chains the Tab stops inside `root` in the order its widgets were added (its children in order,
// each one's own before the next), which is their order on screen for a form laid out from top to
// bottom. The first stop keeps its place in the window's chain; what lies inside a stop (a spin
// box's field, a text edit's viewport) is left to it.
void followTreeOrder(QWidget& root);

}  // namespace FocusOrder
