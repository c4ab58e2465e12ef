// The composer's message field on its own: which keys submit, which start a line, where Escape
// goes, the two-way text binding and the height it asks for.
#include "ui/chat/ComposerTextView.h"

#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/shell/ContextMenuKey.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

int lineHeight(double points)
{
    return int(std::ceil(QFontMetricsF(DesignTokens::systemFont(points)).lineSpacing()));
}

// A clock that moves on by `step` every time it is read: a long paste's batch of slices that
// checks the time after each slice takes a number of slices the test knows.
class TickingClock final : public Clock {
public:
    static constexpr Duration step{3};

    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC); }
    Instant monotonicNow() const override { return m_now += step; }
    bool sleepFor(Duration, std::stop_token) override { return true; }
    std::unique_ptr<Timer> startTimer(Duration, std::function<void()>, bool) override { return nullptr; }

private:
    mutable Instant m_now;
};

// The field in a window, with the key answers the test decides.
struct Field {
    Field()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        window.resize(360, 200);
        view->setOnSubmit([this] {
            ++submits;
            return submitAnswer;
        });
        view->setOnEscape([this] {
            ++escapes;
            return escapeAnswer;
        });
        QObject::connect(view, &ComposerTextView::textEdited, [this](const QString& text) { edits.append(text); });
        window.show();
        view->setFocus();
    }

    // Types `text` and then the key.
    void typeThen(const QString& text, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClicks(view, text);
        QTest::keyClick(view, key, modifiers);
    }

    TickingClock clock;
    QWidget window;
    ComposerTextView* view = new ComposerTextView(nullptr, clock);
    bool submitAnswer = true;
    bool escapeAnswer = true;
    int submits = 0;
    int escapes = 0;
    QStringList edits;
};

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool composing;     // an input method shows a preedit string when the key comes
    bool submitAnswer;  // what the owner answers to a submit
    int submits;
    QString text;  // the field's text afterwards
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ComposerTextViewKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ComposerTextViewKeys, ReturnSubmitsUnlessShiftedOrComposing)
{
    const KeyCase& c = GetParam();
    Field field;
    field.submitAnswer = c.submitAnswer;
    QTest::keyClicks(field.view, u"Hello"_s);
    if (c.composing) {
        QInputMethodEvent preedit(u"ni"_s, {});
        QApplication::sendEvent(field.view, &preedit);
        ASSERT_TRUE(field.view->isComposing());
    }
    QTest::keyClick(field.view, c.key, c.modifiers);

    EXPECT_EQ(field.submits, c.submits);
    EXPECT_EQ(field.view->toPlainText(), c.text);
    EXPECT_EQ(field.view->text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ComposerTextViewKeys,
    ::testing::Values(
        KeyCase{"returnSubmits", Qt::Key_Return, Qt::NoModifier, false, true, 1, u"Hello"_s},
        KeyCase{"keypadEnterSubmits", Qt::Key_Enter, Qt::KeypadModifier, false, true, 1, u"Hello"_s},
        KeyCase{"controlReturnSubmits", Qt::Key_Return, Qt::ControlModifier, false, true, 1, u"Hello"_s},
        KeyCase{"altReturnSubmits", Qt::Key_Return, Qt::AltModifier, false, true, 1, u"Hello"_s},
        KeyCase{"shiftReturnStartsALine", Qt::Key_Return, Qt::ShiftModifier, false, true, 0, u"Hello\n"_s},
        KeyCase{"shiftEnterStartsALine", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false, true, 0,
                u"Hello\n"_s},
        // A submit the owner declines falls back to the field's own Return: a line break.
        KeyCase{"declinedSubmitStartsALine", Qt::Key_Return, Qt::NoModifier, false, false, 1, u"Hello\n"_s},
        // While an input method composes, Return is the input method's: nothing is sent, no line starts.
        KeyCase{"returnWhileComposing", Qt::Key_Return, Qt::NoModifier, true, true, 0, u"Hello"_s},
        KeyCase{"enterWhileComposing", Qt::Key_Enter, Qt::KeypadModifier, true, true, 0, u"Hello"_s}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ComposerTextView, ReturnSubmitsAgainOnceTheInputMethodCommitted)
{
    Field field;
    QInputMethodEvent preedit(u"ni"_s, {});
    QApplication::sendEvent(field.view, &preedit);
    QTest::keyClick(field.view, Qt::Key_Return);
    EXPECT_EQ(field.submits, 0);

    QInputMethodEvent commit;
    commit.setCommitString(u"\u4f60"_s);
    QApplication::sendEvent(field.view, &commit);
    EXPECT_FALSE(field.view->isComposing());
    EXPECT_EQ(field.view->text(), u"\u4f60"_s);
    QTest::keyClick(field.view, Qt::Key_Return);
    EXPECT_EQ(field.submits, 1);
}

// Records the keys that reach it.
class KeyRecorder final : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

TEST(ComposerTextView, EscapeGoesToTheOwnerThenToTheParentNeverIntoTheText)
{
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "handled" : "declined");
        KeyRecorder parent;
        auto* view = new ComposerTextView(&parent);
        int escapes = 0;
        view->setOnEscape([&] {
            ++escapes;
            return handled;
        });
        view->setText(u"draft"_s);
        parent.show();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Escape);
        EXPECT_EQ(escapes, 1);
        EXPECT_EQ(parent.keys, handled ? QList<int>{} : QList<int>{Qt::Key_Escape});
        EXPECT_EQ(view->toPlainText(), u"draft"_s);
    }
}

// Tab leaves the field as it leaves any field here (a keyboard user is never trapped in it); Ctrl+Tab
// and a paste still put a tab character into the text.
TEST(ComposerTextView, TabMovesTheFocusAndCtrlTabTypesATab)
{
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* view = new ComposerTextView(&window);
    auto* after = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setText(u"draft"_s);
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());

    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(view->toPlainText(), u"draft"_s);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(before->hasFocus());

    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(view->toPlainText(), u"draft\t"_s);
}

// Keyboard only: the Menu key and Shift+F10 open the message field's editing menu at its cursor,
// as a right click does.
TEST(ComposerTextView, TheMenuKeyAndShiftF10OpenTheEditingMenu)
{
    QWidget window;
    auto* view = new ComposerTextView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setText(u"draft"_s);
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());
    const ContextMenuKey keys;
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
        QTest::keyClick(view, key, modifiers);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        bool offersSelectAll = false;
        for (const QAction* action : menu->actions())
            offersSelectAll = offersSelectAll || action->objectName() == u"select-all"_s;
        EXPECT_TRUE(offersSelectAll);
        menu->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(view->toPlainText(), u"draft"_s) << "the key types nothing";
    }
}

TEST(ComposerTextView, TheBoundTextComesInOnlyWhenItDiffersAndEveryEditGoesOut)
{
    Field field;
    field.view->setText(u"Hello world"_s);
    EXPECT_EQ(field.edits, QStringList{u"Hello world"_s});  // announced like an edit

    // The same text again leaves the field alone: the selection survives.
    QTextCursor cursor = field.view->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    field.view->setTextCursor(cursor);
    field.view->setText(u"Hello world"_s);
    EXPECT_EQ(field.view->textCursor().selectedText(), u"Hello"_s);
    EXPECT_EQ(field.edits.size(), 1);

    // Typing goes out with the whole text.
    field.view->moveCursor(QTextCursor::End);
    QTest::keyClicks(field.view, u"!"_s);
    EXPECT_EQ(field.edits.last(), u"Hello world!"_s);
    EXPECT_EQ(field.view->text(), u"Hello world!"_s);

    // Emptied by the owner (after sending): the field is empty and says so.
    field.view->setText(QString());
    EXPECT_TRUE(field.view->toPlainText().isEmpty());
    EXPECT_EQ(field.edits.last(), QString());
}

TEST(ComposerTextView, TheFontChangesOnlyWithTheSize)
{
    Field field;
    field.view->setFontSize(16);
    EXPECT_DOUBLE_EQ(field.view->font().pointSizeF(), DesignTokens::systemFont(16).pointSizeF());
    const int oneLine = field.view->wantedHeight();
    EXPECT_EQ(oneLine, lineHeight(16) + 12);
    QFont custom = field.view->font();
    custom.setItalic(true);
    field.view->setFont(custom);
    field.view->setFontSize(16);  // the same size: the font stays as it is
    EXPECT_TRUE(field.view->font().italic());
}

struct HeightCase {
    const char* name;
    QString text;
    double width;
    int lines;
};

void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.name; }

class ComposerTextViewHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(ComposerTextViewHeight, IsTheLinesTheTextTakesFromOneToSix)
{
    const HeightCase& c = GetParam();
    EXPECT_EQ(ComposerTextView::height(c.text, 13, c.width), double(lineHeight(13) * c.lines + 12));
}

QString paragraphs(int count, const QString& each = u"line"_s)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << each;
    return lines.join(u'\n');
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ComposerTextViewHeight,
    ::testing::Values(HeightCase{"empty", QString(), 300, 1}, HeightCase{"oneWord", u"Hello"_s, 300, 1},
                      HeightCase{"narrowWidth", paragraphs(4), 20, 1}, HeightCase{"threeLines", paragraphs(3), 300, 3},
                      // A line break at the end puts the caret on a new line, which must show.
                      HeightCase{"trailingBreak", u"Hello\n"_s, 300, 2},
                      HeightCase{"twentyLines", paragraphs(20), 300, 6},
                      HeightCase{"wrapsToTwo", QString(60, u'x').replace(30, 1, u' '), 30 * 8 + 8, 2},
                      // One very long paragraph: only six lines' worth is measured.
                      HeightCase{"hugeParagraph", QString(1'500'000, u'x'), 300, 6},
                      HeightCase{"hugeText", paragraphs(20'000, QString(74, u'y')), 300, 6}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ComposerTextView, SizeThatFitsMeasuresAtAUsableWidth)
{
    const QString text = paragraphs(2);
    const double at320 = ComposerTextView::height(text, 13, 320);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> proposed;
        QSizeF expected;
    };
    for (const Case& c : {Case{std::nullopt, {320, at320}}, Case{0.0, {0, at320}}, Case{-4.0, {0, at320}},
                          Case{inf, {100000, at320}}, Case{std::nan(""), {100000, at320}},
                          Case{200.0, {200, ComposerTextView::height(text, 13, 200)}}}) {
        SCOPED_TRACE(c.proposed ? std::to_string(*c.proposed) : "none");
        EXPECT_EQ(ComposerTextView::sizeThatFits(text, 13, c.proposed), c.expected);
    }
}

TEST(ComposerTextView, GrowsToSixLinesAndThenScrolls)
{
    Field field;
    const int line = lineHeight(13);
    EXPECT_EQ(field.view->height(), line + 12);
    for (int lines = 2; lines <= 7; ++lines) {
        SCOPED_TRACE(lines);
        field.view->setText(paragraphs(lines));
        QApplication::processEvents();
        EXPECT_EQ(field.view->height(), line * std::min(lines, 6) + 12);
        // Six lines show whole; the seventh is scrolled to.
        EXPECT_EQ(field.view->verticalScrollBar()->maximum() > 0, lines > 6);
    }
    // Wider, a wrapped paragraph takes fewer lines.
    field.view->setText(QString(120, u'w'));
    const int narrow = field.view->height();
    field.window.resize(900, 200);
    QApplication::processEvents();
    EXPECT_LT(field.view->height(), narrow);
}

// The text as the field gives it back: line breaks of every kind become LF, a no-break space a space.
QString asTheFieldShowsIt(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    for (const char16_t lineBreak : {u'\r', u'\u2028', u'\u2029'})
        text.replace(QChar(lineBreak), u'\n');
    return text.replace(QChar(u'\u00a0'), u' ');
}

void putOnClipboard(const QString& text)
{
    auto* mime = new QMimeData;
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime);
}

bool pasteGoesIn(const ComposerTextView& view)
{
    return TestSupport::processEventsUntil([&] { return !view.isPasting(); });
}

TEST(ComposerTextView, ALongPasteIsAnnouncedWholeAtOnceGoesInWholeAndUndoesInOneStep)
{
    constexpr qsizetype slice = ComposerTextView::pasteSliceLength;
    // Short lines ending in CR LF, then one long line that the slices must part mid-line: the first
    // cut falls inside a surrogate pair, the next between a CR and its LF. Other line breaks and a
    // no-break space ride along.
    QString pasted;
    for (int i = 0; pasted.size() < slice + 100; ++i)
        pasted += u"line %1\r\n"_s.arg(i);
    QString longLine(2 * slice + 20, u'x');
    longLine.replace(10, 1, u"\r"_s);
    longLine.replace(20, 1, u"\u2029"_s);
    longLine.replace(30, 1, u"\u2028"_s);
    longLine.replace(40, 1, u"\u00a0"_s);
    longLine.replace(slice - 1, 2, u"\U0001F600"_s);
    longLine.replace(2 * slice - 2, 2, u"\r\n"_s);
    pasted += longLine;
    const QString expected = u"Hello "_s + asTheFieldShowsIt(pasted) + u" world"_s;

    Field field;
    field.view->setText(u"Hello brave world"_s);
    QTextCursor brave = field.view->textCursor();
    brave.setPosition(6);
    brave.setPosition(11, QTextCursor::KeepAnchor);
    field.view->setTextCursor(brave);
    field.edits.clear();
    putOnClipboard(pasted);
    field.view->paste();

    // The owner holds the whole result before the field does.
    EXPECT_TRUE(field.view->isPasting());
    EXPECT_EQ(field.edits, QStringList{expected});
    EXPECT_EQ(field.view->text(), expected);
    EXPECT_LT(field.view->toPlainText().size(), expected.size());

    ASSERT_TRUE(pasteGoesIn(*field.view));
    EXPECT_EQ(field.view->toPlainText(), expected);
    EXPECT_EQ(field.edits.size(), 1);  // what went in is what was announced
    EXPECT_EQ(field.view->textCursor().position(), expected.size() - 6);  // the caret after the paste

    field.view->undo();
    EXPECT_EQ(field.view->toPlainText(), u"Hello brave world"_s);
    EXPECT_EQ(field.edits.last(), u"Hello brave world"_s);
    field.view->redo();
    EXPECT_EQ(field.view->toPlainText(), expected);
    EXPECT_EQ(field.edits.last(), expected);
}

// A paste that goes in batches ends as the same paste made at once: the same text, caret and
// step to undo, over a selection or into an empty field, whatever its line breaks.
TEST(ComposerTextView, ALongPasteEndsAsTheSamePasteMadeAtOnce)
{
    QString manyLines;
    for (int i = 0; i < 20'000; ++i)
        manyLines += u"%1 The quick brown fox jumps over the lazy dog, and then it rests for a while.\n"_s.arg(i, 5, 10, QChar(u'0'));
    QString crlf;
    for (int i = 0; crlf.size() < 3 * ComposerTextView::pasteSliceLength; ++i)
        crlf += u"line %1\r\n"_s.arg(i);
    struct Case {
        const char* name;
        QString before;            // the field's text
        int selectionStart;        // the caret, or a selection to replace
        int selectionEnd;
        QString pasted;
    };
    const Case cases[] = {
        {"empty paste", u"keep"_s, 4, 4, QString()},
        {"one line", u"ab"_s, 1, 1, QString(3 * ComposerTextView::pasteSliceLength, u'y')},
        {"CR LF lines", QString(), 0, 0, crlf},
        {"1.6 MB of lines", QString(), 0, 0, manyLines},
        {"over a selection", u"Hello brave world"_s, 6, 11, manyLines.left(200'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At once: the plain text edit's own insertion of the whole text at the same place.
        QPlainTextEdit atOnce;
        atOnce.setPlainText(c.before);
        QTextCursor place = atOnce.textCursor();
        place.setPosition(c.selectionStart);
        place.setPosition(c.selectionEnd, QTextCursor::KeepAnchor);
        atOnce.setTextCursor(place);
        atOnce.insertPlainText(c.pasted);

        Field field;
        field.view->setText(c.before);
        QTextCursor caret = field.view->textCursor();
        caret.setPosition(c.selectionStart);
        caret.setPosition(c.selectionEnd, QTextCursor::KeepAnchor);
        field.view->setTextCursor(caret);
        putOnClipboard(c.pasted);
        field.view->paste();
        // Each batch is the slices that fit its time on the clock (three slices of 3 ms in 8 ms,
        // two in the first batch's 4 ms), the field shown once after it.
        qsizetype previous = c.before.size();
        EXPECT_LE(field.view->toPlainText().size() - previous, 2 * ComposerTextView::pasteSliceLength);
        while (field.view->isPasting()) {
            previous = field.view->toPlainText().size();
            QCoreApplication::processEvents();
            EXPECT_LE(field.view->toPlainText().size() - previous, 3 * ComposerTextView::pasteSliceLength);
        }
        EXPECT_EQ(field.view->toPlainText(), atOnce.toPlainText());
        EXPECT_EQ(field.view->text(), atOnce.toPlainText());
        EXPECT_EQ(field.view->textCursor().position(), atOnce.textCursor().position());
        EXPECT_FALSE(field.view->textCursor().hasSelection());

        field.view->undo();
        EXPECT_EQ(field.view->toPlainText(), c.before);
        field.view->redo();
        EXPECT_EQ(field.view->toPlainText(), atOnce.toPlainText());
    }
}

TEST(ComposerTextView, WhatComesWhileALongPasteGoesInActsOnAllOfIt)
{
    QString pasted;
    for (int i = 0; pasted.size() < 2 * ComposerTextView::pasteSliceLength + 100; ++i)
        pasted += u"row %1\n"_s.arg(i);
    struct Case {
        const char* name;
        std::function<void(ComposerTextView&)> act;
        QString expected;
    };
    const Case cases[] = {
        // Typing lands after the paste, never inside it.
        {"typing", [](ComposerTextView& view) { QTest::keyClicks(&view, u"!"_s); }, pasted + u"!"_s},
        {"anotherPaste",
         [](ComposerTextView& view) {
             putOnClipboard(u"tail"_s);
             view.paste();
         },
         pasted + u"tail"_s},
        // Undo takes back the whole paste, not the part that was in.
        {"undoKey", [](ComposerTextView& view) { QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier); }, QString()},
        // The owner's text stands for the whole field: the rest of the paste stays out.
        {"ownersText", [](ComposerTextView& view) { view.setText(u"fresh"_s); }, u"fresh"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field field;
        putOnClipboard(pasted);
        field.view->paste();
        ASSERT_TRUE(field.view->isPasting());
        c.act(*field.view);
        ASSERT_TRUE(pasteGoesIn(*field.view));
        QCoreApplication::processEvents();
        EXPECT_EQ(field.view->toPlainText(), c.expected);
        EXPECT_EQ(field.view->text(), c.expected);
        EXPECT_EQ(field.edits.last(), c.expected);
    }
}

TEST(ComposerTextView, TakesTheFocusWhenItsWindowComesToTheFront)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* view = new ComposerTextView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(view);
    window.show();
    other->setFocus();
    ASSERT_EQ(window.focusWidget(), other);

    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(window.focusWidget(), view);
}

// Back from one of the window's own modal dialogs (a rename, a delete confirmation), the focus stays
// where the dialog's end put it, so a renamed chat's row keeps it; back from anywhere else the field
// takes it.
TEST(ComposerTextView, KeepsTheFocusAModalDialogOfItsWindowLeftBehind)
{
    struct Case {
        const char* name;
        bool dialogOfTheWindow;
        Qt::WindowModality modality;
        bool fieldTakesFocus;
    };
    const Case cases[] = {
        {"a modal dialog of the window", true, Qt::WindowModal, false},
        {"an application-modal dialog of the window", true, Qt::ApplicationModal, false},
        {"a window of its own it opened", true, Qt::NonModal, true},
        {"another window", false, Qt::WindowModal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* row = new QLineEdit(&window);
        auto* view = new ComposerTextView(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(row);
        layout->addWidget(view);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_EQ(QApplication::activeWindow(), &window);
        view->setFocus();

        QDialog dialog(c.dialogOfTheWindow ? &window : nullptr);
        dialog.setWindowModality(c.modality);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_EQ(QApplication::activeWindow(), &dialog);
        // The dialog's end moves the focus in the window it returns to.
        row->setFocus();
        dialog.close();
        QApplication::setActiveWindow(&window);
        EXPECT_EQ(window.focusWidget(), c.fieldTakesFocus ? static_cast<QWidget*>(view) : row);

        // The next time the window comes to the front from elsewhere, the field takes it again.
        QApplication::setActiveWindow(nullptr);
        row->setFocus();
        QApplication::setActiveWindow(&window);
        EXPECT_EQ(window.focusWidget(), view);
    }
}

}  // namespace
