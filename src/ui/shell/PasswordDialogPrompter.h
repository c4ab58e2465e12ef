#pragma once

#include "platform/auth/PasswordPrompter.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

class QInputDialog;

// Asks for the user's login password in a dialog of the application, on the main thread; the
// authentication's worker waits for the answer.
//
// The dialog stays up, with the keyboard in its field, while the answer is checked (a wrong password
// takes the system seconds): it says "Checking your password…", takes no input, and the next question
// of the same authentication (a wrong password asked again) is asked in it. It goes when the
// authentication ends. So the keyboard never falls back to the window behind while the check runs,
// and a screen reader hears that the password is being checked and nothing else.
class PasswordDialogPrompter final : public PasswordPrompter {
public:
    PasswordDialogPrompter();
    ~PasswordDialogPrompter() override;

    Answer askPassword(const QString& reason, const QString& prompt, QByteArray& password) override;
    void authenticationEnded() override;

    // What the dialog says, and a screen reader hears, while the password is checked.
    static QString checkingText();
    // The dialog while it is up (main thread only).
    QInputDialog* dialog() const;

private:
    void closeDialog();

    QPointer<QInputDialog> m_dialog;
};
