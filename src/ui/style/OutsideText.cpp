/*
 * Shows strings as literal characters: labels and message boxes are switched to plain text with
 * link interaction removed, while a tooltip string that could pass for rich text is escaped
 * instead.
 */
#include "ui/style/OutsideText.h"

#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

using namespace Qt::StringLiterals;

namespace OutsideText {

QLabel* label(const QString& text, QWidget* parent)
{
    auto* made = new QLabel(parent);
    makePlain(*made);
    // Set after the format, so the label never has to guess whether the string is rich text.
    made->setText(text);
    return made;
}

void makePlain(QLabel& label)
{
    label.setTextFormat(Qt::PlainText);
    label.setOpenExternalLinks(false);
    label.setTextInteractionFlags(label.textInteractionFlags() &
                                  ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

void setTexts(QMessageBox& box, const QString& text, const QString& informativeText)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informativeText);
    // Searched only after both texts are set, because a label made by setInformativeText would
    // otherwise be missed.
    const QList<QLabel*> labels = box.findChildren<QLabel*>();
    for (QLabel* shown : labels) {
        if (shown->objectName() == u"qt_msgbox_informativelabel"_s || shown->objectName() == u"qt_msgbox_label"_s)
            makePlain(*shown);
    }
}

QString toolTip(const QString& text)
{
    // Text that does not look like rich text is shown as it is already.
    if (!Qt::mightBeRichText(text))
        return text;
    return u"<qt>"_s + Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) + u"</qt>"_s;
}

}  // namespace OutsideText
