#include "ui/shell/PasswordDialogPrompter.h"

#include "support/Constants.h"
#include "support/MainThread.h"
#include "ui/style/OutsideText.h"
#include "ui/style/SecretField.h"

#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

PasswordPrompter::Answer PasswordDialogPrompter::askPassword(const QString& reason, const QString& prompt,
                                                             QByteArray& password)
{
    return MainThread::call(
        [&] {
            // The dialog's masked field reads to the desktop as a secret field.
            SecretField::installAccessibility();
            QInputDialog dialog;
            dialog.setWindowTitle(QString::fromUtf16(Constants::displayName));
            dialog.setLabelText(u"Enter your login password to "_s + reason + u".\n"_s + prompt.trimmed());
            // The prompt is the authentication module's own text.
            if (auto* label = dialog.findChild<QLabel*>())
                OutsideText::makePlain(*label);
            dialog.setTextEchoMode(QLineEdit::Password);
            dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
            if (dialog.exec() != QDialog::Accepted)
                return Answer::cancelled;
            QString text = dialog.textValue();
            password = text.toUtf8();
            text.fill(QChar(0));
            dialog.setTextValue(QString());
            return Answer::entered;
        },
        std::stop_token());
}
