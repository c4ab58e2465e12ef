// Outside text (titles, file names, host and model names, server messages) shown in labels, message
// boxes and tooltips: each place given markup shows the characters themselves and offers no link.

#include "chat/ChatTurnFixture.h"

#include "chat/ImportedAttachment.h"
#include "network/EgressOutcome.h"
#include "network/NetworkLedger.h"
#include "ui/chat/ChatModeMenu.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/companion/CompanionSpeechBubble.h"
#include "ui/privacy/ExportFile.h"
#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/SettingsSection.h"
#include "ui/shell/PasswordDialogPrompter.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString markup = uR"(<b>x</b><a href="https://example.org">y</a>)"_s;

// What Qt draws for `text` in `format`: the text itself, or the text of the rich-text document it
// makes; and whether that document holds a link.
struct Shown {
    QString text;
    bool hasLink = false;
};

Shown shownAs(const QString& text, Qt::TextFormat format)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return {text, false};
    QTextDocument document;
    document.setHtml(text);
    bool link = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            link = link || it.fragment().charFormat().isAnchor();
    }
    return {document.toPlainText(), link};
}

// Every label under `root` (dialogs it owns included) that holds the markup's first characters (a
// label may cut the rest off with an ellipsis) must show them literally, without a link.
void expectLabelsShowItLiterally(const QWidget& root)
{
    int seen = 0;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->text().contains(u"<b>x"_s))
            continue;
        ++seen;
        const Shown shown = shownAs(label->text(), label->textFormat());
        EXPECT_TRUE(shown.text.contains(u"<b>x"_s)) << label->objectName().toStdString() << ": " << shown.text.toStdString();
        EXPECT_FALSE(shown.hasLink) << label->objectName().toStdString();
    }
    EXPECT_GT(seen, 0) << "no label shows the text at all";
}

// `expected` is the part of the markup the place shows (a model's name is cut at its first colon).
void expectToolTipShowsItLiterally(const QString& toolTip, const QString& expected = markup)
{
    // Qt's tooltip guesses the format itself.
    const Shown shown = shownAs(toolTip, Qt::AutoText);
    EXPECT_TRUE(shown.text.contains(expected)) << shown.text.toStdString();
    EXPECT_FALSE(shown.hasLink);
}

// The chat's pieces, for the places that show what the router reads from the settings.
class OutsideTextTest : public ChatTest::ChatTurnFixture {};

TEST_F(OutsideTextTest, EveryPlaceShowsMarkupAsItsCharactersWithoutLinks)
{
    struct Place {
        const char* name;
        // Builds the place showing `markup`; labels are checked under the widget it returns, and
        // the tooltip when one is given (against `toolTipShows`, the markup unless set). A place
        // that lives only inside its own event loop checks itself and returns no widget.
        std::function<std::unique_ptr<QWidget>(QString& toolTip, QString& toolTipShows)> show;
    };
    const Place places[] = {
        {"a label for outside text",
         [](QString&, QString&) {
             auto holder = std::make_unique<QWidget>();
             OutsideText::label(markup, holder.get());
             return holder;
         }},
        {"a message box's text and informative text",
         [](QString&, QString&) {
             auto box = std::make_unique<QMessageBox>();
             OutsideText::setTexts(*box, markup, u"\u201c"_s + markup + u"\u201d is removed."_s);
             return std::unique_ptr<QWidget>(std::move(box));
         }},
        {"the export failure alert",
         [](QString&, QString&) {
             auto holder = std::make_unique<QWidget>();
             ExportFile::showAlert(holder.get(), u"Could not save the ledger"_s, markup, {});
             return holder;
         }},
        {"the companion's speech bubble naming a file",
         [](QString&, QString&) { return std::unique_ptr<QWidget>(new CompanionSpeechBubble(u"I read "_s + markup)); }},
        {"the attachment chip's name and its tooltip",
         [](QString& toolTip, QString&) {
             auto chip = std::make_unique<ComposerAttachmentChip>();
             ImportedAttachment attachment;
             attachment.filename = markup + u".txt"_s;
             attachment.fileExtension = u"txt"_s;
             attachment.fileSizeBytes = 12;
             chip->setAttachment(attachment);
             toolTip = chip->nameLabel()->toolTip();
             return std::unique_ptr<QWidget>(std::move(chip));
         }},
        {"a settings caption (system and server messages, file names, model names)",
         [](QString&, QString&) {
             auto holder = std::make_unique<QWidget>();
             SettingsSection::caption(u"Could not add "_s + markup + u".png"_s)->setParent(holder.get());
             SettingsSection::caption(markup, true)->setParent(holder.get());
             return holder;
         }},
        {"the report of Delete All naming what it could not remove",
         [](QString&, QString&) {
             AppState::DeletionReport report;
             report.notRemoved = {markup};
             return std::unique_ptr<QWidget>(PrivacySettingsView::deletionReport(report));
         }},
        {"the mode menu's tooltip naming the model",
         [this](QString& toolTip, QString& toolTipShows) {
             settings.setBaseURLString(u"http://localhost:11434/v1"_s);
             settings.setModel(markup);
             auto menu = std::make_unique<ChatModeMenu>(*chat, router, settings);
             toolTip = menu->toolTip();
             toolTipShows = AIRequestRouter::modelDisplayName(markup);
             return std::unique_ptr<QWidget>();
         }},
        {"the login password prompt quoting the authentication module",
         [](QString&, QString&) {
             bool asked = false;
             // The prompt runs its own event loop; it is read, then cancelled, from inside it.
             QTimer::singleShot(0, [&asked] {
                 for (QWidget* window : QApplication::topLevelWidgets()) {
                     auto* dialog = qobject_cast<QInputDialog*>(window);
                     if (!dialog || !dialog->isVisible())
                         continue;
                     asked = true;
                     expectLabelsShowItLiterally(*dialog);
                     dialog->reject();
                 }
             });
             PasswordDialogPrompter prompter;
             QByteArray password;
             EXPECT_EQ(prompter.askPassword(u"unlock"_s, markup, password), PasswordPrompter::Answer::cancelled);
             EXPECT_TRUE(asked);
             return std::unique_ptr<QWidget>();
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QString toolTip;
        QString toolTipShows = markup;
        const std::unique_ptr<QWidget> shown = place.show(toolTip, toolTipShows);
        if (shown)
            expectLabelsShowItLiterally(*shown);
        if (!toolTip.isNull())
            expectToolTipShowsItLiterally(toolTip, toolTipShows);
    }
}

TEST_F(OutsideTextTest, LedgerToolTipsShowHostsAndServerMessagesAsTheyAre)
{
    NetworkLedger::Entry entry;
    entry.id = QUuid::createUuid();
    entry.startedAt = QDateTime::currentDateTimeUtc();
    entry.host = markup;
    entry.outcome = EgressOutcome::failed(markup);
    NetworkLedgerModel model;
    model.setEntries({entry});
    for (const int column : {int(NetworkLedgerModel::hostColumn), int(NetworkLedgerModel::resultColumn)}) {
        SCOPED_TRACE(column);
        expectToolTipShowsItLiterally(model.data(model.index(0, column), Qt::ToolTipRole).toString());
    }
    // Text that does not look like markup stays as it is.
    EXPECT_EQ(OutsideText::toolTip(u"a < b & c"_s), u"a < b & c"_s);
    EXPECT_EQ(OutsideText::toolTip(QString()), QString());
}

}  // namespace
