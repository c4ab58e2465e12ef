/*
 * Makes a hidden child widget the buddy of a dialog's loose labels each time the dialog is
 * deactivated while visible. readOnce() adds that child at most once per dialog, found again by
 * its object name; it watches the dialog as an event filter and is deleted with it.
 */
#include "ui/style/DialogWords.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

QString anchorName() { return u"dialogWordsAnchor"_s; }

// The hidden anchor the dialog's own words are tied to, once the dialog has left the front.
class WordsAnchor final : public QWidget {
public:
    explicit WordsAnchor(QWidget& dialog) : QWidget(&dialog), m_dialog(dialog)
    {
        setObjectName(anchorName());
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        dialog.installEventFilter(this);
    }

    void tieWords()
    {
        const QList<QLabel*> labels = m_dialog.findChildren<QLabel*>();
        for (QLabel* label : labels) {
            // findChildren() also reaches labels in windows nested under the dialog, which the
            // window() test leaves out. Labels tied earlier already have a buddy, so repeated
            // passes skip them.
            if (!label->buddy() && label->window() == &m_dialog && !label->text().contains(u'&'))
                label->setBuddy(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_dialog && event->type() == QEvent::WindowDeactivate && m_dialog.isVisible())
            tieWords();
        return false;
    }

private:
    QWidget& m_dialog;
};

}  // namespace

namespace DialogWords {

void readOnce(QWidget& dialog)
{
    if (!dialog.findChild<QWidget*>(anchorName(), Qt::FindDirectChildrenOnly))
        new WordsAnchor(dialog);
}

}  // namespace DialogWords
