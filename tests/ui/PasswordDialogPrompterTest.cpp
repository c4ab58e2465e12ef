// The login-password question: it keeps the keyboard while the answer is checked, says so, asks
// again in the same place, and goes when the authentication is over.
#include "ui/shell/PasswordDialogPrompter.h"

#include "HeardAnnouncements.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using TestSupport::Heard;

namespace {

// Drives the real password dialog through its modal question and checks the answers, the dialog's
// state and what is announced. askPassword does not return until the question is answered, so each
// test first schedules its user actions with whenAsked and then asks; the actions run inside that
// call. An accepted answer leaves the dialog up in its checking state, where a second askPassword
// reuses it and authenticationEnded takes it away. A cancelled one leaves no dialog behind.
QLineEdit* fieldOf(QWidget* dialog) { return dialog ? dialog->findChild<QLineEdit*>() : nullptr; }

// Once the question is up, does what the user does there.
void whenAsked(std::function<void(QInputDialog&, QLineEdit&)> act)
{
    // The zero timer fires only once an event loop runs, here the one the modal question spins
    // inside askPassword. So this must be called before askPassword, once for each question.
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        QLineEdit* field = fieldOf(dialog);
        // Also covers no modal widget or one of another type: the cast then gives null and fieldOf
        // passes the null on.
        if (!field) {
            ADD_FAILURE() << "the question is not up with its field";
            // Without this the modal loop would keep waiting for an answer and the test would hang
            // instead of failing.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        act(*dialog, *field);
    });
}

void typeAndPressReturn(QInputDialog&, QLineEdit& field, const QString& typed)
{
    field.setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(&field, typed);
    QTest::keyClick(&field, Qt::Key_Return);
}

// A wrong password, checked; asked again in the same dialog, with the keyboard in its field all along;
// the right one, checked; then the authentication ends and the question goes.
TEST(PasswordDialogPrompterTest, TheQuestionKeepsTheKeyboardAndSaysSoWhileTheAnswerIsChecked)
{
    PasswordDialogPrompter prompter;
    Heard heard;
    QByteArray password;
    const QString again = u"That password is not right. Try again.\nPassword:"_s;

    whenAsked([](QInputDialog& dialog, QLineEdit& field) { typeAndPressReturn(dialog, field, u"wrong one"_s); });
    ASSERT_EQ(prompter.askPassword(u"unlock Lumaret"_s, u"Password: "_s, password), PasswordPrompter::Answer::entered);
    EXPECT_EQ(password, QByteArray("wrong one"));
    // A guarded pointer, since the prompter decides when the dialog goes: it reads null if the
    // dialog has been deleted by the last check.
    QPointer<QInputDialog> dialog = prompter.dialog();
    ASSERT_NE(dialog, nullptr) << "the question stays while the answer is checked";
    QLineEdit* field = fieldOf(dialog);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->labelText(), PasswordDialogPrompter::checkingText());
    EXPECT_EQ(dialog->focusWidget(), field) << "the keyboard did not move";
    EXPECT_TRUE(field->text().isEmpty()) << "no copy of the password is left in the field";
    EXPECT_EQ(heard.said, QStringList{PasswordDialogPrompter::checkingText()});

    // While it is checked the question takes nothing: not typing, not Return, not Escape.
    QTest::keyClicks(field, u"xyz"_s);
    // The keys are sent straight to the field, so they reach it whichever window is active.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons())
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }

    // Filled in during the nested loop and compared after it, to show that the second question
    // used the same field object and not a new one.
    QPointer<QLineEdit> fieldAsked;
    whenAsked([&](QInputDialog& asked, QLineEdit& askedField) {
        fieldAsked = &askedField;
        EXPECT_EQ(asked.focusWidget(), &askedField);
        EXPECT_FALSE(askedField.isReadOnly());
        typeAndPressReturn(asked, askedField, u"right one"_s);
    });
    ASSERT_EQ(prompter.askPassword(u"unlock Lumaret"_s, u"That password is not right. Try again.\nPassword: "_s,
                                   password),
              PasswordPrompter::Answer::entered);
    // The second answer replaces the first in the same byte array; it is not appended to it.
    EXPECT_EQ(password, QByteArray("right one"));
    EXPECT_EQ(prompter.dialog(), dialog.data()) << "asked again in the same dialog";
    EXPECT_EQ(fieldAsked.data(), field);
    // The first question adds no entry of its own. The repeated one is heard without the trailing
    // space its prompt was passed with, which is why `again` ends at the colon.
    EXPECT_EQ(heard.said, (QStringList{PasswordDialogPrompter::checkingText(), again,
                                       PasswordDialogPrompter::checkingText()}));

    prompter.authenticationEnded();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter.dialog(), nullptr);
    // Either outcome passes: the dialog already deleted, or still existing but hidden.
    EXPECT_TRUE(!dialog || !dialog->isVisible()) << "the question goes with the authentication";
}

// Cancel, Escape or the close button end the question at once: nothing is checked, nothing said.
TEST(PasswordDialogPrompterTest, ACancelledQuestionGoesAtOnce)
{
    struct Case {
        const char* name;
        void (*cancel)(QInputDialog&, QLineEdit&);
    };
    // Lambdas that capture nothing convert to the plain function pointer in Case.
    const Case cases[] = {
        {"Escape", [](QInputDialog&, QLineEdit& field) { QTest::keyClick(&field, Qt::Key_Escape); }},
        {"Cancel",
         [](QInputDialog& dialog, QLineEdit&) {
             dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
         }},
        {"the close button", [](QInputDialog& dialog, QLineEdit&) { dialog.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordDialogPrompter prompter;
        Heard heard;
        QByteArray password;
        whenAsked([&](QInputDialog& dialog, QLineEdit& field) {
            // Something is typed before cancelling, so the empty password below shows that a
            // partial answer is dropped.
            QTest::keyClicks(&field, u"half"_s);
            c.cancel(dialog, field);
        });
        EXPECT_EQ(prompter.askPassword(u"unlock Lumaret"_s, u"Password: "_s, password),
                  PasswordPrompter::Answer::cancelled);
        EXPECT_TRUE(password.isEmpty());
        EXPECT_EQ(prompter.dialog(), nullptr);
        EXPECT_TRUE(heard.said.isEmpty());
        // Ending the authentication must also be accepted when the cancelled question has already
        // gone.
        prompter.authenticationEnded();
    }
}

}  // namespace
