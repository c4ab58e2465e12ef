// A reply hosted alone: a click opens only web links, a drag selects across blocks and Ctrl+C
// copies it, a sideways wheel over code scrolls the code, and screen readers get the text.

#include "ui/answers/AnswerBlocksWidget.h"
#include "ui/answers/CodeBlockView.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

using namespace Qt::StringLiterals;

namespace {

// Takes every link the widget hands to the desktop, so no browser starts during tests.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    OpenedLinks()
    {
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~OpenedLinks() override
    {
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    const QStringList schemes{u"http"_s, u"https"_s, u"javascript"_s, u"file"_s};
};

void show(AnswerBlocksWidget& widget, int width = 420)
{
    widget.resize(width, widget.heightForWidth(width));
    widget.show();
}

TEST(AnswerBlocksWidgetTest, AClickOpensOnlyWebLinks)
{
    OpenedLinks links;
    AnswerBlocksWidget widget;
    widget.setContent(u"Read [docs](https://example.com/docs) or [this](javascript:alert(1)) or [that](file:///etc/passwd)."_s);
    show(widget);
    const QString text = widget.view().plainText();

    // Every point along the line: clicks on the web link open it, clicks elsewhere open nothing.
    QList<int> webLinkX;
    for (int x = 0; x < widget.width(); x += 3) {
        if (widget.view().linkAt(QPointF(x, 6), widget.width()))
            webLinkX.append(x);
    }
    ASSERT_FALSE(webLinkX.isEmpty());
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(webLinkX[webLinkX.size() / 2], 6));
    EXPECT_EQ(links.opened, QList<QUrl>{QUrl(u"https://example.com/docs"_s)});

    for (const QString& word : {u"this"_s, u"that"_s}) {
        const int index = int(text.indexOf(word)) + 1;
        for (int x = 0; x < widget.width(); ++x) {
            if (widget.view().pointAt(QPointF(x, 6), widget.width()).offset == index) {
                QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(x + 2, 6));
                break;
            }
        }
    }
    EXPECT_EQ(links.opened.size(), 1);
    EXPECT_TRUE(widget.selectedText().isEmpty());
}

TEST(AnswerBlocksWidgetTest, ADragSelectsAcrossBlocksAndCtrlCCopiesIt)
{
    OpenedLinks links;
    AnswerBlocksWidget widget;
    widget.setContent(u"See [docs](https://example.com/docs) first.\n\n```\nprint(1)\n```\n\n| A | B |\n|---|---|\n| 1 | 2 |"_s);
    show(widget);

    // A drag selects; it opens nothing.
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(1, 4));
    QTest::mouseMove(&widget, QPoint(40, 30));
    QTest::mouseMove(&widget, QPoint(60, widget.height() - 2));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(60, widget.height() - 2));
    EXPECT_EQ(widget.selectedText(), u"See docs first.\n\nprint(1)\n\nA\tB\n1\t2"_s);
    EXPECT_TRUE(links.opened.isEmpty());

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), widget.selectedText());

    // A click without a drag clears the selection; Ctrl+A takes everything.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(200, 4));
    EXPECT_TRUE(widget.selectedText().isEmpty());
    QTest::keyClick(&widget, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(widget.selectedText(), widget.view().plainText());
}

TEST(AnswerBlocksWidgetTest, SidewaysWheelsOverCodeScrollIt)
{
    AnswerBlocksWidget widget;
    widget.setContent(u"Intro\n\n```\n"_s + QString(300, u'x') + u"\n```"_s);
    show(widget, 300);
    widget.repaint();
    auto* code = dynamic_cast<CodeBlockView*>(widget.view().block(1));
    ASSERT_NE(code, nullptr);
    const QPointF overCode = widget.view().blockRect(1, widget.width()).center();
    const QPointF overText(10, 5);

    struct Case {
        const char* name;
        QPointF at;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        bool scrolls;
    };
    const Case cases[] = {
        {"shift and the wheel over code", overCode, QPoint(0, -120), Qt::ShiftModifier, true},
        {"a sideways wheel over code", overCode, QPoint(-120, 0), Qt::NoModifier, true},
        {"the plain wheel over code goes on", overCode, QPoint(0, -120), Qt::NoModifier, false},
        {"a sideways wheel over text goes on", overText, QPoint(-120, 0), Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        const qreal before = code->scrollOffset();
        QWheelEvent wheel(c.at, widget.mapToGlobal(c.at), QPoint(), c.angle, Qt::NoButton, c.modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&widget, &wheel);
        EXPECT_EQ(code->scrollOffset() > before, c.scrolls) << c.name;
        EXPECT_EQ(wheel.isAccepted(), c.scrolls) << c.name;
    }
}

// The widget is destroyed (a lock, a switch of conversation) while its context menu runs its own
// event loop: the menu goes with it, once, and nothing touches either afterwards.
TEST(AnswerBlocksWidgetTest, DestroyingTheWidgetWhileItsContextMenuIsOpenEndsTheMenu)
{
    auto* widget = new AnswerBlocksWidget;
    widget->setContent(u"Some text to copy."_s);
    show(*widget);
    widget->selectAll();
    const QPointer<AnswerBlocksWidget> alive = widget;
    bool menuOpened = false;
    QTimer::singleShot(0, [&] {
        menuOpened = QApplication::activePopupWidget() != nullptr;
        delete widget;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 6), widget->mapToGlobal(QPoint(10, 6)));
    QApplication::sendEvent(widget, &event);
    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Opened from the keyboard (the Menu key, Shift+F10), the menu starts on its first item, which a
// screen reader says as it opens; opened by the mouse it starts on none, as Qt opens a menu.
TEST(AnswerBlocksWidgetTest, TheMenuOpenedFromTheKeyboardStartsOnItsFirstItem)
{
    AnswerBlocksWidget widget;
    widget.setContent(u"Some text to copy."_s);
    show(widget);
    widget.selectAll();
    for (const QContextMenuEvent::Reason reason : {QContextMenuEvent::Keyboard, QContextMenuEvent::Mouse}) {
        SCOPED_TRACE(reason == QContextMenuEvent::Keyboard ? "the keyboard" : "the mouse");
        QString current = u"(no menu)"_s;
        // The menu runs its own loop: what is current in it is read from inside once it shows.
        QTimer::singleShot(0, &widget, [&] {
            QTimer::singleShot(0, &widget, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                current = menu->activeAction() ? menu->activeAction()->text() : QString();
                menu->close();
            });
        });
        QContextMenuEvent event(reason, QPoint(10, 6), widget.mapToGlobal(QPoint(10, 6)));
        QApplication::sendEvent(&widget, &event);
        EXPECT_EQ(current, reason == QContextMenuEvent::Keyboard ? u"Copy"_s : QString());
    }
}

TEST(AnswerBlocksWidgetTest, ScreenReadersReadTheReply)
{
    AnswerBlocksWidget widget;
    widget.setContent(u"# Heading\n\nSome **bold** words.\n\n- one\n- two"_s);
    show(widget);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), u"Heading\n\nSome bold words.\n\none\ntwo"_s);
    EXPECT_EQ(accessible->text(QAccessible::Name), accessible->text(QAccessible::Value));
    EXPECT_TRUE(accessible->state().readOnly);
}

TEST(AnswerBlocksWidgetTest, HeightFollowsWidthAndContent)
{
    AnswerBlocksWidget widget;
    EXPECT_TRUE(widget.hasHeightForWidth());
    EXPECT_EQ(widget.heightForWidth(300), 0);
    widget.setContent(u"A sentence long enough to wrap when the widget is narrow, and more words after it."_s);
    EXPECT_GT(widget.heightForWidth(120), widget.heightForWidth(600));
}

}  // namespace

#include "AnswerBlocksWidgetTest.moc"
