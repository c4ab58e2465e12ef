/*
 * Builds a fixed-width notice from a title, a column of paragraphs and one button. The constructor
 * creates and styles the labels, nests them in layouts and then measures the wrapped text to fix
 * the height, so texts and fonts must be in place before that last step. A click on the button
 * only runs the owner's callback; since reject() does nothing, taking the sheet off the screen is
 * left to that callback.
 */
#include "ui/shell/WhatChangedSheet.h"

#include "support/Constants.h"
#include "ui/shell/QuitPermittingSheetBackground.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ProminentButton.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int sheetWidth = 460;
constexpr int padding = 28;
constexpr int spacing = 16;
constexpr int paragraphSpacing = 10;

// Plain text format shows characters such as < or & as they are instead of letting QLabel detect
// markup. Word wrap makes the label's height depend on its width, which the constructor's height
// calculation relies on.
QLabel* selectableLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace

const QStringList& WhatChangedSheet::whatChangedParagraphs()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls do no work.
    static const QStringList paragraphs = [] {
        const QString name = QString::fromUtf16(Constants::displayName);
        return QStringList{
            u"Lumaret is one thing now: a private chat for your computer."_s,
            u"Messages, Images, Code and the other pages have left this app. They are becoming apps of their own. "
            u"Nothing of yours was sent anywhere when they went."_s,
            u"Your chats, your memory notes and your instructions are all still here, just as you left them."_s,
            u"The files those pages kept on this computer have been deleted, with their settings. What the Messages page "
            u"downloaded to this computer and the pictures the Images page made are still here. Settings \u2192 Privacy \u2192 "
            u"Delete All Local Data removes those whenever you want."_s,
            u"If you used the Messages page inside "_s + name +
                u", open that messaging service somewhere else and end this computer's session in that service's own "
                u"device settings. Only you can do that."_s,
        };
    }();
    return paragraphs;
}

WhatChangedSheet::WhatChangedSheet(std::function<void()> onDismiss, QWidget* parent)
    : QDialog(parent, Qt::Sheet), m_onDismiss(std::move(onDismiss)), m_gotIt(new ProminentButton(u"Got it"_s, this))
{
    setObjectName(u"whatChangedSheet"_s);
    setWindowTitle(u"What changed in "_s + QString::fromUtf16(Constants::displayName));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    // Reads back the window title set above, so the heading and the window's title cannot differ;
    // setWindowTitle() has to come first.
    auto* title = selectableLabel(windowTitle(), this);
    title->setObjectName(u"whatChangedTitle"_s);
    QFont titleFont = DesignTokens::font(DesignTokens::TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto* paragraphs = new QVBoxLayout;
    paragraphs->setSpacing(paragraphSpacing);
    for (const QString& text : whatChangedParagraphs()) {
        QLabel* paragraph = selectableLabel(text, this);
        // The paragraphs share one object name, so a search by that name finds the whole set.
        paragraph->setObjectName(u"whatChangedParagraph"_s);
        paragraph->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
        QPalette colours = paragraph->palette();
        // The colour is derived from the sheet's palette once, here at construction.
        colours.setColor(QPalette::WindowText, DesignTokens::secondary(palette()));
        paragraph->setPalette(colours);
        paragraphs->addWidget(paragraph);
    }

    m_gotIt->setObjectName(u"gotItButton"_s);
    // An empty callback makes the click do nothing.
    connect(m_gotIt, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_gotIt);

    auto* layout = new QVBoxLayout(this);
    // With 28 points on either side, the text wraps at 460 - 2 * 28 = 404 points.
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(title);
    layout->addLayout(paragraphs);
    layout->addLayout(buttons);

    // Exactly 460 points wide; as tall as the wrapped text needs, never cut off.
    setFixedHeight(layout->totalHeightForWidth(sheetWidth));

    new QuitPermittingSheetBackground(*this);
    // Keyboard input starts at the button, not in one of the selectable labels.
    m_gotIt->setFocus();
}
