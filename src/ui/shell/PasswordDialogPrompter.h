#pragma once

#include "platform/auth/PasswordPrompter.h"

// Asks for the user's login password in a dialog of the application, on the main thread; the
// authentication's worker waits for the answer.
class PasswordDialogPrompter final : public PasswordPrompter {
public:
    Answer askPassword(const QString& reason, const QString& prompt, QByteArray& password) override;
};
