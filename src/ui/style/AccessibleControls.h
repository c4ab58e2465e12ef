#pragma once

// Accessible interfaces for stock controls whose own do not say what a screen reader on this desktop
// needs: a combo box is named by its label (Qt names it by its current entry on Linux, so "Medium"
// is read where "Text size" is meant), and a ShownValueSlider reads the value the user sees (0.7,
// not the position 7); a window made of a plain widget is a window, not a filler.
namespace AccessibleControls {

// Installs the factory once; later calls do nothing. Needs the QApplication: Qt's own factory for
// the widgets is installed with it, and the one installed last is asked first.
void install();

}  // namespace AccessibleControls
