#pragma once

#include "support/Clock.h"

#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QTextCursor>
#include <QtWidgets/QPlainTextEdit>

#include <chrono>
#include <functional>
#include <optional>

// The composer's message field: plain text that grows from one to six lines and then scrolls.
// Return or keypad Enter without Shift submits (other modifiers do not matter), Shift-Return starts
// a new line, and Escape goes to the owner before the field does anything with it. While an input
// method is composing, Return belongs to the input method and never submits. The field takes the
// keyboard focus whenever its window comes to the front.
//
// The text is bound two ways: setText() brings the owner's text in (and leaves the field alone when
// it already holds it, so caret and selection survive), and every edit goes out through
// textEdited(). The wanted height is worked out from the first lines only, so a very long text costs
// no more than a short one.
//
// A long paste goes into the field in batches of slices, one batch per turn of the event loop, each
// as many slices as about 8 ms on the injected clock allow, so the window keeps painting and
// answering while it goes in; the field sizes itself and keeps the caret in view once per batch.
// Its result is announced at once, so the owner holds the whole text from the start (and sends all
// of it); a key, an input method or another paste first puts the rest in, so nothing typed lands
// inside the paste; the owner's own text replaces the rest. The paste is one step to undo.
//
// A drag that carries local files is not the field's: it refuses it, so it goes on to the window
// around, which attaches the file. A drag of plain text (or of web links) goes into the text. A
// paste of file addresses (a file copied in the file manager) goes to the owner when its first
// local file is a picture or a document the chat reads, as a drop of it would: the owner attaches
// it, and nothing goes into the text.
class ComposerTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    // The field stops growing at this many lines.
    static constexpr int maximumLines = 6;
    // Space between the text and the field's edges: 4 points at each side, 6 above and below.
    static constexpr int horizontalInset = 4;
    static constexpr int verticalInset = 6;

    explicit ComposerTextView(QWidget* parent = nullptr, Clock& clock = Clock::system());
    ~ComposerTextView() override;

    // The owner's text. Replaces the contents only when they differ from it.
    void setText(const QString& text);
    // The contents as last announced (or brought in).
    QString text() const { return m_bound; }

    // A paste longer than this goes in slices of this many characters (or a little less, to end a
    // slice at a line break). A slice of short lines is a few hundred paragraphs for the document to
    // make, about a millisecond's work.
    static constexpr qsizetype pasteSliceLength = 16 * 1024;
    // Slices go in until this much time has passed, then the field shows them and the window paints:
    // half a frame, so the batch with its painting stays within one. The first batch, in the same
    // turn as the key that pasted, takes half of it.
    static constexpr std::chrono::milliseconds pasteBatchTime{8};
    // Whether a long paste is still going into the field.
    bool isPasting() const { return !m_paste.isNull(); }

    // The system font at `points`; the same size leaves the font alone.
    void setFontSize(double points);
    double fontSize() const { return m_fontSize; }

    // Called for Return or keypad Enter without Shift, and for Escape; true means the key was handled
    // and is consumed. An Escape not handled goes to the parent, never to the field's own handling.
    void setOnSubmit(std::function<bool()> onSubmit) { m_onSubmit = std::move(onSubmit); }
    void setOnEscape(std::function<bool()> onEscape) { m_onEscape = std::move(onEscape); }
    // Called with the file a paste carries (see pastedFile); true means the owner took it and the
    // paste is done. Unset, or answered false, the paste goes into the text.
    void setOnFilePaste(std::function<bool(const QUrl&)> onFilePaste) { m_onFilePaste = std::move(onFilePaste); }
    // The file a paste of `source` attaches: of its addresses, the first that names a file on this
    // computer (as a drop takes it), when that file is a picture or a document the chat reads.
    // Nothing for addresses of other computers, other files, or no addresses.
    static std::optional<QUrl> pastedFile(const QMimeData* source);

    // Whether an input method is composing text in the field (a preedit string is shown).
    bool isComposing() const { return m_composing; }

    // The field's height in points for `text` in the system font at `fontSize` within `width`: the
    // line height times the lines the text takes (at least 1, at most 6), plus the insets above and
    // below. An empty text, or a width of 20 points or less, takes one line. Only as much of the text
    // is measured as six lines can show.
    static double height(const QString& text, double fontSize, double width);
    using QPlainTextEdit::height;
    // The size the field asks for when offered `proposedWidth`: no width gives 320, a width of zero
    // or less reports 0, and an unbounded one reports 100000; those three measure the height at 320.
    static QSizeF sizeThatFits(const QString& text, double fontSize, std::optional<double> proposedWidth);

    // The height the field wants for its contents at its current width.
    int wantedHeight() const { return m_wantedHeight; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Every edit of the contents, with the whole text.
    void textEdited(const QString& text);
    void wantedHeightChanged(int height);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Pastes and drops: plain text, or the file a paste carries for the owner.
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentsEdited();
    void updateWantedHeight();
    // Puts more slices of the paste in, until `budget` has passed (the rest at once without one),
    // then sizes the field and keeps the caret in view; once it is all in, reads the contents again
    // if another edit came between its batches.
    void pasteMore(std::optional<Clock::Duration> budget);
    // Puts the rest of a long paste in at once.
    void finishPaste();
    // Drops the rest of a long paste.
    void cancelPaste();
    // Watches the window the field is in now (and no other) for coming to the front.
    void watchWindow();

    Clock* m_clock;
    QString m_bound;
    double m_fontSize = 0;
    // The edit under way is announced already (the owner's text coming in, or a slice of a paste).
    bool m_editAnnounced = false;
    bool m_composing = false;
    int m_wantedHeight = 0;
    std::function<bool()> m_onSubmit;
    std::function<bool()> m_onEscape;
    std::function<bool(const QUrl&)> m_onFilePaste;
    QPointer<QWidget> m_watchedWindow;
    // The window last gave way to one of its own dialogs (see eventFilter).
    bool m_awayInOwnDialog = false;

    // A long paste going in: its text (null when none), how much of it is in, where the rest goes,
    // the turn of the event loop that puts in the next batch, and whether another edit came between
    // its batches.
    QString m_paste;
    qsizetype m_pasteDone = 0;
    QTextCursor m_pasteCursor;
    QTimer m_pasteTimer;
    bool m_pasteCrossed = false;
};
