#include "ui/chat/ComposerTextView.h"

#include "chat/ImportedAttachment.h"
#include "support/Constants.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QMimeData>
#include <QtCore/QStringTokenizer>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// What the height is measured at when the offered width says nothing usable.
constexpr double defaultWidth = 320;
constexpr double unboundedWidth = 100000;

int lineHeight(const QFont& font) { return int(std::ceil(QFontMetricsF(font).lineSpacing())); }

// The lines `paragraph` takes when wrapped at `width`, counted no further than `limit`.
int wrappedLines(QStringView paragraph, const QFont& font, double width, int limit)
{
    if (paragraph.isEmpty() || limit <= 1)
        return 1;
    // No character is narrower than a point, so `limit` lines hold no more than this many; the rest
    // of a long paragraph is never laid out.
    const qsizetype cap = qsizetype(limit) * (qsizetype(std::ceil(width)) + 1);
    QTextLayout layout(paragraph.left(cap).toString(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    while (lines < limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

// The first `count` characters of `block`, without copying the rest of a long block.
QString blockStart(const QTextBlock& block, qsizetype count)
{
    if (block.length() - 1 <= count)
        return block.text();
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + int(count), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// `text` as the field gives it back once put in: every line break (CR LF, CR, LF, the paragraph
// and line separators) becomes LF and a no-break space a space. Shares `text` when nothing changes.
// Whether `text` holds a character that the field changes: CR, a no-break space, the line and
// paragraph separators or the two noncharacters a document uses as block breaks.
bool holdsChangedCharacter(QStringView text)
{
    // One pass without early exits inside a stretch, so the compiler tests many characters at once:
    // a long paste is checked in a fraction of the time six searches take.
    constexpr qsizetype stretch = 1024;
    const char16_t* const data = text.utf16();
    for (qsizetype from = 0; from < text.size(); from += stretch) {
        const qsizetype to = std::min(text.size(), from + stretch);
        unsigned found = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t u = data[i];
            found |= unsigned(u == u'\r') | unsigned(u == u'\u00a0') | unsigned((u & 0xfffe) == 0x2028) |
                     unsigned((u & 0xfffe) == 0xfdd0);
        }
        if (found != 0)
            return true;
    }
    return false;
}

QString fieldForm(const QString& text)
{
    if (!holdsChangedCharacter(text))
        return text;
    QString form;
    form.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue;  // the LF that follows stands for both
        if (u == u'\r' || u == u'\u2028' || u == u'\u2029' || u == u'\ufdd0' || u == u'\ufdd1')
            form.append(u'\n');
        else if (u == u'\u00a0')
            form.append(u' ');
        else
            form.append(QChar(u));
    }
    return form;
}

// Where the slice of `text` that starts at `from` ends: after the last LF within `limit`
// characters, else at the limit (moved so that it parts neither CR LF nor a surrogate pair).
qsizetype sliceEnd(QStringView text, qsizetype from, qsizetype limit)
{
    if (text.size() - from <= limit)
        return text.size();
    qsizetype end = from + limit;
    const qsizetype lastBreak = text.sliced(from, limit).lastIndexOf(u'\n');
    if (lastBreak >= 0)
        return from + lastBreak + 1;
    if (text.at(end) == u'\n')
        ++end;  // after a CR, the LF goes with it
    else if (text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

// Whether a drag carries a local file: such a drag is an attachment, not text.
bool carriesLocalFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

ComposerTextView::ComposerTextView(QWidget* parent, Clock& clock) : QPlainTextEdit(parent), m_clock(&clock)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    // Tab and Shift+Tab move the focus, as in any field of this desktop; Ctrl+Tab (and a paste)
    // still put a tab character into the text.
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    // One point less below: the plain text edit counts a line as shown only when a point is left
    // under it, so six lines fit whole in the height of six lines and the insets.
    setViewportMargins(horizontalInset, verticalInset, horizontalInset, verticalInset - 1);
    // No background of its own: the composer's card shows through.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A slim scroller without arrows, as the field only scrolls from its seventh line on.
    verticalScrollBar()->setStyleSheet(
        u"QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 3px; min-height: 16px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    setAccessibleName(u"Message input"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextView::contentsEdited);
    m_pasteTimer.setSingleShot(true);
    m_pasteTimer.setInterval(0);
    connect(&m_pasteTimer, &QTimer::timeout, this, [this] { pasteMore(pasteBatchTime); });
    setFontSize(13);
}

ComposerTextView::~ComposerTextView()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void ComposerTextView::setText(const QString& text)
{
    if (text == m_bound)
        return;
    // The owner's text stands for the whole field: the rest of a paste is not put in.
    cancelPaste();
    m_bound = text;
    m_editAnnounced = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    m_editAnnounced = false;
    updateWantedHeight();
    // Announced like an edit; an owner that already holds the text ignores it.
    Q_EMIT textEdited(m_bound);
}

void ComposerTextView::setFontSize(double points)
{
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    setFont(DesignTokens::systemFont(points));
    updateWantedHeight();
}

double ComposerTextView::height(const QString& text, double fontSize, double width)
{
    const QFont font = DesignTokens::systemFont(fontSize);
    const int line = lineHeight(font);
    const int insets = 2 * verticalInset;
    if (text.isEmpty() || width <= 20)
        return line + insets;
    const double textWidth = width - 2 * horizontalInset;
    int lines = 0;
    for (const QStringView paragraph : QStringTokenizer(QStringView(text), u'\n')) {
        lines += wrappedLines(paragraph, font, textWidth, maximumLines - lines);
        if (lines >= maximumLines)
            break;
    }
    return double(line) * std::clamp(lines, 1, maximumLines) + insets;
}

QSizeF ComposerTextView::sizeThatFits(const QString& text, double fontSize, std::optional<double> proposedWidth)
{
    if (!proposedWidth)
        return {defaultWidth, height(text, fontSize, defaultWidth)};
    const double proposed = *proposedWidth;
    if (std::isnan(proposed) || std::isinf(proposed))
        return {unboundedWidth, height(text, fontSize, defaultWidth)};
    if (proposed <= 0)
        return {0, height(text, fontSize, defaultWidth)};
    return {proposed, height(text, fontSize, proposed)};
}

QSize ComposerTextView::sizeHint() const { return {int(defaultWidth), m_wantedHeight}; }

QSize ComposerTextView::minimumSizeHint() const { return {40, m_wantedHeight}; }

void ComposerTextView::keyPressEvent(QKeyEvent* event)
{
    // Whatever the key does (type, delete, undo, submit), it acts on the whole paste.
    finishPaste();
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_composing) {
            // The input method is composing: the key is its own (it commits or picks a candidate),
            // so nothing is sent and no line starts.
            event->accept();
            return;
        }
        if (event->modifiers() & Qt::ShiftModifier) {
            // A new paragraph (not the soft line break the plain text edit makes of Shift-Return), so
            // the text and the field's lines stay one to one.
            insertPlainText(u"\n"_s);
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (m_onSubmit && m_onSubmit()) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
        insertPlainText(u"\t"_s);
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        if (m_onEscape && m_onEscape()) {
            event->accept();
            return;
        }
        // Up to the parent, not the field's own handling.
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextView::dragEnterEvent(QDragEnterEvent* event)
{
    // Ignored, the drag goes on to the parents, where the chat panel takes files.
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ComposerTextView::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ComposerTextView::dropEvent(QDropEvent* event)
{
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

void ComposerTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source)
        return;
    finishPaste();
    // A file copied in the file manager is attached, not typed as its address.
    if (m_onFilePaste) {
        if (const std::optional<QUrl> file = pastedFile(source); file && m_onFilePaste(*file))
            return;
    }
    // Straight into the document at the caret (replacing a selection), as one step to undo. The
    // plain text edit's own paste first builds a whole second document of the text and then copies
    // it over, which doubles the time a long paste holds the window.
    const QString pasted = source->text();
    if (pasted.size() <= pasteSliceLength) {
        if (!pasted.isEmpty())
            insertPlainText(pasted);
        ensureCursorVisible();
        return;
    }
    // A long paste: the result is announced now and the text goes in slice by slice.
    const QTextCursor caret = textCursor();
    const QString before = toPlainText();
    const QString inserted = fieldForm(pasted);
    if (before.isEmpty()) {
        m_bound = inserted;
    } else {
        QString after;
        after.reserve(before.size() + inserted.size());
        after.append(QStringView(before).first(caret.selectionStart()))
            .append(inserted)
            .append(QStringView(before).sliced(caret.selectionEnd()));
        m_bound = after;
    }
    m_paste = pasted;
    m_pasteDone = 0;
    m_pasteCursor = caret;
    m_pasteCrossed = false;
    pasteMore(pasteBatchTime / 2);
    Q_EMIT textEdited(m_bound);
}

std::optional<QUrl> ComposerTextView::pastedFile(const QMimeData* source)
{
    if (!source || !source->hasUrls())
        return std::nullopt;
    // The first file on this computer, as a drop takes it; an address of another computer is never
    // followed.
    const QList<QUrl> urls = source->urls();
    const auto local = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) {
        return url.isLocalFile() && !url.toLocalFile().isEmpty();
    });
    if (local == urls.end())
        return std::nullopt;
    const QString path = local->toLocalFile();
    if (!ImportedAttachment::isImageFile(path) && !Constants::isSupportedDocument(path))
        return std::nullopt;
    return *local;
}

void ComposerTextView::finishPaste()
{
    if (isPasting())
        pasteMore(std::nullopt);
}

void ComposerTextView::pasteMore(std::optional<Clock::Duration> budget)
{
    m_pasteTimer.stop();
    if (!isPasting())
        return;
    const Clock::Instant started = m_clock->monotonicNow();
    // The caret moves on with the text put in where it stands at the paste (a caret put elsewhere
    // in the meantime stays); every batch joins the first one's step to undo. Inside one edit block
    // the document lays out what a batch added once, at its end.
    m_editAnnounced = true;
    if (m_pasteDone == 0)
        m_pasteCursor.beginEditBlock();
    else
        m_pasteCursor.joinPreviousEditBlock();
    do {
        const qsizetype end = sliceEnd(m_paste, m_pasteDone, pasteSliceLength);
        m_pasteCursor.insertText(m_paste.sliced(m_pasteDone, end - m_pasteDone));
        m_pasteDone = end;
    } while (m_pasteDone < m_paste.size() && (!budget || m_clock->monotonicNow() - started < *budget));
    m_pasteCursor.endEditBlock();
    m_editAnnounced = false;
    updateWantedHeight();
    ensureCursorVisible();
    if (m_pasteDone < m_paste.size()) {
        m_pasteTimer.start();
        return;
    }
    const bool crossed = m_pasteCrossed;
    cancelPaste();
    // An edit made another way while the paste went in (from the context menu) was held back until
    // now; then the contents are read again.
    if (crossed) {
        m_bound = toPlainText();
        Q_EMIT textEdited(m_bound);
    }
}

void ComposerTextView::cancelPaste()
{
    m_pasteTimer.stop();
    m_paste = QString();
    m_pasteDone = 0;
    m_pasteCursor = QTextCursor();
    m_pasteCrossed = false;
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event)
{
    finishPaste();
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void ComposerTextView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    watchWindow();
    if (window()->isActiveWindow())
        setFocus(Qt::ActiveWindowFocusReason);
}

void ComposerTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateWantedHeight();
}

bool ComposerTextView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowDeactivate) {
        // Whether the window gave way to one of its own modal dialogs (a rename, a confirmation):
        // Qt has already made that one the active window when this event arrives.
        const QWidget* const now = QApplication::activeWindow();
        m_awayInOwnDialog = false;
        if (now && now != m_watchedWindow && now->isModal()) {
            for (const QWidget* owner = now->parentWidget(); owner; owner = owner->parentWidget()) {
                if (owner == m_watchedWindow) {
                    m_awayInOwnDialog = true;
                    break;
                }
            }
        }
    }
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate && isVisible()) {
        // The window came to the front: the field takes the focus, whatever held it before. Back
        // from one of its own dialogs, the focus stays where that dialog's end put it (the renamed
        // chat's row, say); the field takes it only when nothing in the window holds it.
        const bool keep = std::exchange(m_awayInOwnDialog, false) && m_watchedWindow->focusWidget() &&
                          m_watchedWindow->focusWidget() != m_watchedWindow;
        if (!keep)
            setFocus(Qt::ActiveWindowFocusReason);
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

void ComposerTextView::contentsEdited()
{
    if (m_editAnnounced)
        return;
    if (isPasting()) {
        m_pasteCrossed = true;
        updateWantedHeight();
        return;
    }
    m_bound = toPlainText();
    updateWantedHeight();
    Q_EMIT textEdited(m_bound);
}

void ComposerTextView::updateWantedHeight()
{
    const QFont& current = font();
    const double width = viewport()->width();
    int lines = 0;
    if (width > 20 - 2 * horizontalInset) {
        // Only the first blocks are looked at: six lines are the most that count.
        for (QTextBlock block = document()->begin(); block.isValid() && lines < maximumLines; block = block.next()) {
            const int limit = maximumLines - lines;
            const qsizetype cap = qsizetype(limit) * (qsizetype(std::ceil(width)) + 1);
            lines += wrappedLines(blockStart(block, cap), current, width, limit);
        }
    }
    const int wanted = lineHeight(current) * std::clamp(lines, 1, maximumLines) + 2 * verticalInset;
    if (wanted == m_wantedHeight)
        return;
    m_wantedHeight = wanted;
    setFixedHeight(wanted);
    Q_EMIT wantedHeightChanged(wanted);
}

void ComposerTextView::watchWindow()
{
    QWidget* current = window();
    if (current == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = current;
    if (current != this)
        current->installEventFilter(this);
}
