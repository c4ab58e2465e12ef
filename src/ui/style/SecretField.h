#pragma once

#include <QtCore/QString>
#include <QtWidgets/QLineEdit>

// A field where the user types a secret: a password, a service's key. It is masked from the start
// (before anything asks for its accessible interface), predicts and corrects nothing, and gives
// nothing to copy or drag out.
//
// Nothing typed into a secret field reaches the desktop's accessibility bus: its text, value and
// text events carry one bullet per character instead, as the desktop's own password fields do, so
// a screen reader says "bullet" at each key and still reads a password field with its label. That
// holds for every line edit whose echo mode is not Normal, whoever made it (the unlock prompt's
// input dialog too), once installAccessibility ran.
class SecretField : public QLineEdit {
public:
    explicit SecretField(QWidget* parent = nullptr);

    // What a secret field shows the desktop in place of `length` characters.
    static QString bullets(qsizetype length);

    // Installs the secret fields' accessible interface and puts their filter in front of the
    // accessibility updates: it sees every event first, writes a secret field's text events with
    // bullets, and hands each on to the update handler that was current before it (else to the
    // platform's bridge). Called again after another update handler was installed, it goes in front
    // of that one. Needs the QApplication; without one it does nothing.
    static void installAccessibility();
};
