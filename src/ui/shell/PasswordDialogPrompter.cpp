#include "ui/shell/PasswordDialogPrompter.h"

#include "support/Constants.h"
#include "support/MainThread.h"
#include "ui/style/OutsideText.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SecretField.h"

#include <QtCore/QEventLoop>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The password question. OK and Escape (or the close button) answer it without closing it: the
// prompter decides what follows. While the answer is checked nothing answers it.
class PasswordDialog final : public QInputDialog {
public:
    std::function<void(bool entered)> answered;
    bool checking = false;

    void done(int result) override
    {
        if (checking || !answered)
            return;
        answered(result == QDialog::Accepted);
    }
};

QLineEdit* fieldOf(const QInputDialog& dialog) { return dialog.findChild<QLineEdit*>(); }

// Takes input again (after a check, for the next try), or stops taking it while the answer is
// checked. The keyboard stays where it is: a button that has it stays usable-looking rather than
// pass it on, which a screen reader would read out.
void setTakesInput(PasswordDialog& dialog, bool takes)
{
    dialog.checking = !takes;
    if (QLineEdit* field = fieldOf(dialog))
        field->setReadOnly(!takes);
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons()) {
            if (takes || !button->hasFocus())
                button->setEnabled(takes);
        }
    }
}

}  // namespace

PasswordDialogPrompter::PasswordDialogPrompter() = default;

PasswordDialogPrompter::~PasswordDialogPrompter()
{
    if (QInputDialog* dialog = m_dialog.data())
        dialog->deleteLater();
}

QString PasswordDialogPrompter::checkingText() { return u"Checking your password\u2026"_s; }

QInputDialog* PasswordDialogPrompter::dialog() const { return m_dialog.data(); }

PasswordPrompter::Answer PasswordDialogPrompter::askPassword(const QString& reason, const QString& prompt,
                                                             QByteArray& password)
{
    return MainThread::call(
        [&] {
            // The dialog's masked field reads to the desktop as a secret field.
            SecretField::installAccessibility();
            const QString question = u"Enter your login password to "_s + reason + u".\n"_s + prompt.trimmed();
            auto* dialog = static_cast<PasswordDialog*>(m_dialog.data());
            const bool askedAgain = dialog != nullptr;
            if (!dialog) {
                dialog = new PasswordDialog;
                m_dialog = dialog;
                dialog->setWindowTitle(QString::fromUtf16(Constants::displayName));
                dialog->setTextEchoMode(QLineEdit::Password);
                dialog->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
                dialog->setModal(true);
            }
            dialog->setLabelText(question);
            // The prompt is the authentication module's own text.
            if (auto* label = dialog->findChild<QLabel*>())
                OutsideText::makePlain(*label);
            dialog->setTextValue(QString());
            setTakesInput(*dialog, true);
            if (QLineEdit* field = fieldOf(*dialog); field && askedAgain && !field->hasFocus())
                field->setFocus(Qt::OtherFocusReason);
            if (!dialog->isVisible()) {
                dialog->show();
                dialog->raise();
                dialog->activateWindow();
            } else if (askedAgain) {
                // The keyboard stayed in the field through the check: what changed is said.
                ScreenReaderAnnouncer::announce(dialog, prompt.trimmed());
            }

            std::optional<bool> entered;
            QEventLoop loop;
            dialog->answered = [&](bool answer) {
                entered = answer;
                loop.quit();
            };
            const QMetaObject::Connection gone = QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::DialogExec);
            QObject::disconnect(gone);
            if (!m_dialog)
                return Answer::cancelled;
            dialog->answered = nullptr;
            if (!entered.value_or(false)) {
                closeDialog();
                return Answer::cancelled;
            }
            QString text = dialog->textValue();
            password = text.toUtf8();
            text.fill(QChar(0));
            dialog->setTextValue(QString());
            setTakesInput(*dialog, false);
            dialog->setLabelText(checkingText());
            ScreenReaderAnnouncer::announce(dialog, checkingText());
            return Answer::entered;
        },
        std::stop_token());
}

void PasswordDialogPrompter::authenticationEnded()
{
    MainThread::call([this] { closeDialog(); }, std::stop_token());
}

void PasswordDialogPrompter::closeDialog()
{
    QInputDialog* dialog = m_dialog.data();
    m_dialog = nullptr;
    if (!dialog)
        return;
    dialog->hide();
    dialog->deleteLater();
}
