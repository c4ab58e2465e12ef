#pragma once

// What screen readers are given for the answers' own widgets: a reply as read-only text whose value
// is its plain reading, and the proof popover as a dialog named by its title. The widgets install
// it when they are made.
namespace AnswersAccessible {

// Installs, once, the factory that gives AnswerBlocksWidget and AttestationPopoverView their
// interfaces.
void install();

}  // namespace AnswersAccessible
