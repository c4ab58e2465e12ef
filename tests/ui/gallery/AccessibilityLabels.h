#pragma once

#include <QtCore/QString>

#include <vector>

// The accessibility labels the views give, by the gallery view that shows them: a screen reader
// must find each among the names, descriptions and values of that view's accessible tree.
namespace AccessibilityLabels {

struct Expected {
    // The registered gallery view (GALLERY_VIEW) whose states show the element.
    QString view;
    // The label; a label ending in "…" is a beginning that the rest (a title, a host, a state)
    // completes, and one starting with "…" an ending (a hint's last sentence).
    QString label;
    // What carries it, to find it when it is missing.
    QString what;

    // True when `spoken` is this label, or begins or ends with it where the label is a beginning
    // or an ending.
    bool matches(const QString& spoken) const;
};

const std::vector<Expected>& expected();

}  // namespace AccessibilityLabels
