/*
 * Shows the privacy policy in a fixed-size dialog with selectable, read-only text. The constructor
 * asks policyText for the document; that reads the file, styles it line by line and returns text
 * with attribute runs, which the constructor then inserts into the text widget piece by piece.
 * Where the file cannot be read as UTF-8 within the size limit, a built-in summary takes its
 * place, worded according to the services the build has.
 */
#include "ui/style/WindowKeys.h"
#include "ui/privacy/PrivacyPolicyView.h"

#include "rendering/MarkdownRenderer.h"
#include "ui/privacy/SheetLayout.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QFile>

#include <algorithm>
#include <optional>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

using namespace Qt::StringLiterals;

namespace {

// The largest policy document read; a larger file is not a policy and gives the summary.
constexpr qint64 maximumDocumentBytes = 1024 * 1024;

// Gives no text when the file cannot be opened, is larger than the limit or is not valid UTF-8;
// policyText then falls back to the summary.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumDocumentBytes)
        return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check, or whose size
    // was not reported, is still noticed: 1,048,576 bytes pass, 1,048,577 do not.
    const QByteArray bytes = file.read(maximumDocumentBytes + 1);
    if (bytes.size() > maximumDocumentBytes)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the data an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in the conversion to QString, so the type must be spelled out here and
    // hasError() asked only afterwards.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// One line with its inline Markdown styled. Block syntax stays as typed: the indentation and a
// leading heading, quote or list marker are kept literally and only the rest is read as inline
// Markdown, so "# Title" keeps its number sign and "- item" its hyphen.
AttributedString styledLine(const QString& line)
{
    // A marker counts only with a blank or the line's end behind it: "## Title" has 3 literal
    // characters and "  12) text" has 6, while "#tag" and "**bold**" have none and go whole to the
    // inline reader. Every part is optional, so the pattern matches any line, if only with length
    // 0.
    static const QRegularExpression blockStart(uR"(^[ \t]*(?:(?:#{1,6}|[-+*>]|\d{1,9}[.)])(?=[ \t]|$))?[ \t]*)"_s);
    const qsizetype literal = blockStart.match(line).capturedLength();
    AttributedString result(line.left(literal));
    const QString rest = line.mid(literal);
    const AttributedString styled = MarkdownRenderer::inlineText(rest);
    // A line the inline reader turns into nothing (a rule such as "---") stays as written.
    result.append(styled.isEmpty() && !rest.isEmpty() ? AttributedString(rest) : styled);
    return result;
}

}  // namespace

// The ":/" prefix names a Qt resource built into the program, which QFile opens like a file on
// disk.
const QString PrivacyPolicyView::defaultDocumentPath = u":/texts/PRIVACY.md"_s;

QStringList PrivacyPolicyView::fallbackParagraphs(const Services& services)
{
    // A build without the included search service searches only with the user's own key.
    const QString search = services.builtInSearch
        ? u"In Local mode the assistant may search the web: a search shows you its exact words first, unless you have "
          u"allowed searches for that chat, and goes to Brave Search through our search service, unless you add your own "
          u"key."_s
        : u"In Local mode the assistant may search the web with a search key of your own: a search shows you its exact "
          u"words first, unless you have allowed searches for that chat, and goes with your key straight to Brave "
          u"Search, as the Network Ledger records. This build has no search service of ours."_s;
    // A build without the maker's web site points to what it has: the ledger of its connections.
    const QUrl site(services.makerSite);
    // The site is named only if it is a valid https address. The page names are appended to the
    // string as it stands, so it should come without a slash at its end. QUrl gives the scheme in
    // lower case, so capitals in the setting do not matter.
    const QString fullPolicy = !services.makerSite.isEmpty() && site.isValid() && site.scheme() == u"https"_s
        ? u"The full policy, listing every service Lumaret contacts and the job each one does, is on our web site at "_s
            + services.makerSite + u"/privacy.html; the page at "_s + services.makerSite
            + u"/proof.html sorts these claims into those you can check and those that rest on our word."_s
        : u"The Network Ledger (Settings \u2192 Privacy) lists every connection Lumaret makes while it runs and the "
          u"feature behind each."_s;
    // The search wording chosen above opens the third paragraph, and the full policy text closes
    // the list. The paragraph on random numbers says that they never leave the computer only when
    // the build has neither relay nor built-in search.
    return {
        u"Conversations, their titles, memory notes, document records and your Instructions are encrypted on this computer "
        u"with a key held in its keyring; your settings are not. A chat in Ghost mode is written to no file unless you "
        u"keep it."_s,
        u"A chat goes only to the AI that answers it. In Local mode that is a model on this computer or on your network, or a "
        u"service you added, which then reads what is sent; in Private cloud mode it is the Private Cloud, a sealed "
        u"server that Venice routes to. Before sending, this computer checks that the server is genuine sealed hardware and "
        u"encrypts your message to it. It does not check every program the server's operator runs. No message reaches "
        u"Zaravel's server in readable form."_s,
        search
            + u" A Private cloud turn carries only the text of the chat (your message, recent messages, the text of an "
        u"attached document and your Instructions), with no tools, no memory notes and no image."_s,
        u"When Lumaret reads your screen text or memory notes, or you attach an image, it uses only a model on this computer "
        u"or your network, never the sealed server or a service you added."_s,
        u"Memory notes are one list, read and written only in Local mode; a chat in Ghost mode neither reads nor writes "
        u"them, and is written to no file unless you keep it."_s,
        u"Voice input is transcribed on this computer, and the microphone is on only while you use voice input."_s,
        u"Keys and passwords you add are stored in your desktop's keyring (the Secret Service), or, where no keyring "
        u"runs, in a file only your account can read."_s,
        u"Delete All Local Data (Settings \u2192 Privacy) deletes everything Lumaret saved on this computer and destroys the "
        u"key it was encrypted with. Backups made earlier, and anything already sent to a server, are beyond its reach."_s,
        services.relay || services.builtInSearch
            ? u"Our relay and web search each know this install by a different random number made on this computer, "
              u"neither derived from your hardware, and Settings \u2192 Privacy replaces both."_s
            : u"This build has neither our relay nor our web search, so the two random numbers Lumaret makes on this "
              u"computer for them, neither derived from your hardware, never leave it; Settings \u2192 Privacy "
              u"replaces both."_s,
        fullPolicy,
    };
}

AttributedString PrivacyPolicyView::policyText(const QString& path, const Services& services)
{
    const std::optional<QString> text = readUtf8(path);
    // The summary becomes one running text, its paragraphs joined by spaces, and is not read as
    // Markdown.
    if (!text)
        return AttributedString(fallbackParagraphs(services).join(u' '));
    AttributedString result;
    const QStringList lines = text->split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Line breaks go between lines rather than after each, so the text ends as the file does:
        // "a\nb\n" splits into "a", "b" and an empty line, which gives both breaks back.
        if (i > 0)
            result.append(u"\n");
        QString line = lines[i];
        // Files with Windows line ends leave a carriage return on each line after the split.
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Each line is styled by itself, so emphasis opened on one line cannot reach into the
        // next.
        result.append(styledLine(line));
    }
    return result;
}

PrivacyPolicyView::PrivacyPolicyView(QWidget* parent, const QString& documentPath, const Services& services)
    : QDialog(parent)
{
    setObjectName(u"privacyPolicyView"_s);
    setWindowTitle(u"Privacy Policy"_s);
    WindowKeys::closeOnKeys(*this);
    setFixedSize(520, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* done = new QPushButton(u"Done"_s);
    done->setObjectName(u"done"_s);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press this
    // one.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(SheetLayout::titleRow(u"Privacy Policy"_s, {done}));
    layout->addWidget(SheetLayout::divider());

    m_text = new QTextEdit;
    m_text->setObjectName(u"policyText"_s);
    m_text->setAccessibleName(u"Privacy Policy"_s);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                    | Qt::LinksAccessibleByMouse);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the dialog's own background show behind the text.
    m_text->viewport()->setAutoFillBackground(false);
    m_text->document()->setDocumentMargin(SheetLayout::margin);
    m_text->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    layout->addWidget(m_text, 1);

    const AttributedString policy = policyText(documentPath.isEmpty() ? defaultDocumentPath : documentPath, services);
    AttributedString::Style style;
    style.codeFont = QFont(u"monospace"_s);
    // The hint lets Qt pick another fixed-width font where no family has this name.
    style.codeFont.setStyleHint(QFont::Monospace);
    style.linkColor = palette().color(QPalette::Link);
    QTextCursor cursor(m_text->document());
    qsizetype at = 0;
    // Inserts the text from at up to end without attributes, and nothing if that stretch is empty.
    // The empty format is passed on purpose: without it the cursor would carry on with the format
    // of the run before.
    const auto insertPlain = [&](qsizetype end) {
        if (end > at)
            cursor.insertText(policy.text().mid(at, end - at), QTextCharFormat());
        at = std::max(at, end);
    };
    // Relies on runs that come in ascending order and do not overlap. With 20 characters and runs
    // at 4 (length 6) and 10 (length 2), the pieces are 0 to 4 plain, 4 to 10 and 10 to 12 styled,
    // and the last call adds 12 to 20 plain.
    for (const AttributedString::Run& run : policy.runs()) {
        insertPlain(run.start);
        cursor.insertText(policy.text().mid(run.start, run.length), AttributedString::charFormat(run.attributes, style));
        at = run.start + run.length;
    }
    insertPlain(policy.text().size());
    // The insertions push the widget's own cursor along to the end; moving it back makes the
    // dialog open at the top of the policy.
    m_text->moveCursor(QTextCursor::Start);
}
