/*
 * Drives the window chrome widgets and style helpers directly and checks what they report: the
 * drag handle's clicks, drags and double-clicks, the title row's sidebar toggle, the privacy
 * badge's forms, the palette-derived colours and springs, and the symbol images. Drag handle input
 * goes through send(), which builds mouse events at fractional positions, and the results come
 * back through callbacks that each case replaces with recorders. The toggle is clicked through
 * QTest and judged by the settings store it shares with the row. The remaining tests read computed
 * values without sending input.
 */
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "ui/style/PrivacyNoticeBadge.h"
#include "ui/shell/TitleBarRow.h"
#include "ui/shell/WindowDragHandle.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolButton.h"
#include "ui/style/SymbolImages.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

namespace {

// One mouse event at a point given in fractions of a pixel.
void send(QWidget& widget, QEvent::Type type, QPointF at)
{
    // Follows Qt's convention: the held buttons describe the state after the event, so a release
    // holds none, while a move has no causing button but still holds the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapTo(widget.window(), at), widget.mapToGlobal(at), button, held,
                      Qt::NoModifier);
    // Delivery is synchronous, so the handler has finished when this returns and the
    // stack-allocated event may go.
    QApplication::sendEvent(&widget, &event);
}

// One sequence of mouse events and what the handle must report for it: the callback texts in
// order, then how often a window move and the double-click action were requested.
struct DragCase {
    const char* name;
    std::vector<std::pair<QEvent::Type, QPointF>> events;
    QStringList reported;
    int moves;
    int doubleClickActions;
};

TEST(WindowDragHandleTest, TellsAClickFromADragByMoreThanThreePoints)
{
    using E = QEvent;
    const QPointF start(20, 10);
    // The threshold is exclusive: 3 points still ends in a click, 3.01 does not. The drag case
    // expects two "release" reports for a single release event, no click, and one move request
    // although a second, longer move follows. In the double-click case Qt's double-click event
    // stands in for the second press, so neither a second "press" nor a second "click" is
    // expected.
    const DragCase cases[] = {
        {"click", {{E::MouseButtonPress, start}, {E::MouseButtonRelease, start}}, {"press", "release", "click"}, 0, 0},
        {"three points is a click",
         {{E::MouseButtonPress, start}, {E::MouseMove, start + QPointF(3, 0)}, {E::MouseButtonRelease, start + QPointF(3, 0)}},
         {"press", "release", "click"}, 0, 0},
        {"3.01 points is a drag",
         {{E::MouseButtonPress, start}, {E::MouseMove, start + QPointF(3.01, 0)}, {E::MouseMove, start + QPointF(40, 5)},
          {E::MouseButtonRelease, start + QPointF(40, 5)}},
         {"press", "release", "release"}, 1, 0},
        {"double-click",
         {{E::MouseButtonPress, start}, {E::MouseButtonRelease, start}, {E::MouseButtonDblClick, start},
          {E::MouseButtonRelease, start}},
         {"press", "release", "click", "release"}, 0, 1},
    };
    for (const DragCase& c : cases) {
        // A new handle for each case, so no press or drag state carries over from the one before.
        WindowDragHandle handle;
        handle.resize(200, 30);
        QStringList reported;
        int moves = 0;
        int actions = 0;
        handle.onPressChange = [&](bool pressed) { reported.append(pressed ? u"press"_s : u"release"_s); };
        handle.onClick = [&] { reported.append(u"click"_s); };
        // Counting here takes the place of a real window move, which would need the window system.
        handle.startWindowMove = [&] { ++moves; };
        handle.performDoubleClickAction = [&] { ++actions; };
        for (const auto& [type, at] : c.events)
            send(handle, type, at);
        EXPECT_EQ(reported, c.reported) << c.name;
        EXPECT_EQ(moves, c.moves) << c.name;
        EXPECT_EQ(actions, c.doubleClickActions) << c.name;
    }
}

TEST(WindowDragHandleTest, OnlyWindowsWithoutTheDesktopsTitleBarAreMovedByIt)
{
    QWidget decorated;
    QWidget frameless(nullptr, Qt::Window | Qt::FramelessWindowHint);
    EXPECT_FALSE(WindowDragHandle::movesWindow(&decorated));
    EXPECT_TRUE(WindowDragHandle::movesWindow(&frameless));

    // In a decorated window a double-click leaves the window as it is.
    auto* handle = new WindowDragHandle(&decorated);
    // The handle keeps its own double-click action here, unlike in the table above, so the
    // window's real state can be checked.
    decorated.show();
    send(*handle, QEvent::MouseButtonDblClick, QPointF(5, 5));
    EXPECT_FALSE(decorated.isMaximized());
}

TEST(TitleBarRowTest, TheSidebarToggleFollowsAndFlipsTheSetting)
{
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    // Set before the row is built, so the toggle has to pick up the open state at construction.
    settings.setChatHistoryOpen(true);
    TitleBarRow row(settings, TitleBarRow::heightFor(0), TitleBarRow::leadingInsetFor(0));
    row.resize(600, row.height());
    row.show();
    SymbolButton* toggle = row.sidebarToggle();
    EXPECT_EQ(row.height(), 32);
    EXPECT_EQ(toggle->geometry().left(), 12);
    EXPECT_EQ(toggle->size(), QSize(22, 22));
    EXPECT_EQ(toggle->toolTip(), u"Hide Sidebar (Ctrl+Shift+S)"_s);
    EXPECT_EQ(toggle->accessibleName(), u"Hide Sidebar"_s);
    // Accent colour marks the sidebar as open; once closed, the toggle has no colour of its own.
    EXPECT_EQ(toggle->colour(), DesignTokens::accent(row.palette()));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(settings.chatHistoryOpen());
    EXPECT_EQ(toggle->toolTip(), u"Show Sidebar (Ctrl+Shift+S)"_s);
    EXPECT_EQ(toggle->accessibleName(), u"Show Sidebar"_s);
    EXPECT_FALSE(toggle->colour().has_value());

    // The empty part of the row is the drag handle's; the toggle's whole square is the toggle's.
    EXPECT_EQ(row.childAt(QPoint(300, 16)), row.dragHandle());
    // One pixel inside the corner, where the symbol itself is unlikely to reach, must still hit
    // the toggle.
    EXPECT_EQ(row.childAt(toggle->geometry().topLeft() + QPoint(1, 1)), toggle);

    // Under a title-bar band the row takes its height and keeps clear of the window buttons.
    EXPECT_EQ(TitleBarRow::heightFor(28), 28);
    EXPECT_EQ(TitleBarRow::leadingInsetFor(28), 78);
}

TEST(PrivacyNoticeBadgeTest, ShowsTheWidestFormThatFitsAndNeverTheHostOfAnUnencryptedRoute)
{
    PrivacyNoticeBadge remote(PrivacyNotice::notPrivate(u"models.example-service.com"_s));
    const int full = remote.sizeHint().width();
    const int symbolOnly = remote.minimumSizeHint().width();
    remote.resize(full, remote.sizeHint().height());
    EXPECT_EQ(remote.form(), PrivacyNoticeBadge::Form::full);
    // One pixel less than the full form needs is enough to fall back to the short text.
    remote.resize(full - 1, remote.height());
    EXPECT_EQ(remote.form(), PrivacyNoticeBadge::Form::shortText);
    remote.resize(symbolOnly, remote.height());
    EXPECT_EQ(remote.form(), PrivacyNoticeBadge::Form::symbolOnly);
    EXPECT_EQ(remote.accessibleName(), u"Not private: models.example-service.com"_s);
    EXPECT_TRUE(remote.toolTip().startsWith(u"Your own AI service: not covered by Zaravel's privacy guarantees."_s));

    PrivacyNoticeBadge local(PrivacyNotice::unencryptedOnNetwork(u"studio.local"_s));
    EXPECT_EQ(local.fullText(), u"Unencrypted on your network"_s);
    EXPECT_EQ(local.shortText(), u"Unencrypted"_s);
    // Looks for part of the host name only, so a shortened form of it would be caught too.
    EXPECT_FALSE(local.accessibleName().contains(u"studio"_s));
    EXPECT_FALSE(local.toolTip().contains(u"studio"_s));
}

TEST(DesignTokensTest, FillsAreTranslucentAndFollowThePalette)
{
    for (const bool dark : {false, true}) {
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xec, 0xec, 0xec));
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
        const QColor selection = DesignTokens::selectionFill(palette);
        // rgb() leaves out the alpha, so this compares the hue alone; the next check covers the
        // translucency.
        EXPECT_EQ(selection.rgb(), QColor(0x0a, 0x84, 0xff).rgb());
        // The tolerance leaves room for alpha stored in 8 bits: 0.14 becomes 36/255, about 0.141.
        EXPECT_NEAR(selection.alphaF(), 0.14, 0.005);
        EXPECT_NEAR(DesignTokens::subtleFill(palette).alphaF(), 0.045, 0.005);
        EXPECT_NEAR(DesignTokens::strongFill(palette).alphaF(), 0.07, 0.005);
        EXPECT_NEAR(DesignTokens::hairline(palette).alphaF(), 0.1, 0.005);
        EXPECT_EQ(DesignTokens::hairline(palette).rgb(), palette.color(QPalette::WindowText).rgb());
        EXPECT_EQ(DesignTokens::windowColor(palette), palette.color(QPalette::Window));
    }
    // Springs settle and end where they aim.
    for (const DesignTokens::Spring* spring : {&DesignTokens::standardSpring(), &DesignTokens::quickSpring()}) {
        EXPECT_GT(spring->durationMs(), 100);
        EXPECT_LT(spring->durationMs(), 1000);
        // Ending exactly on 1 means an animation lands on its target value without a last jump.
        EXPECT_DOUBLE_EQ(spring->easing().valueForProgress(1.0), 1.0);
        EXPECT_NEAR(spring->easing().valueForProgress(0.0), 0.0, 1e-9);
    }
}

TEST(SymbolImagesTest, EverySymbolOfTheTableDrawsFromItsFile)
{
    for (const auto& [symbol, file] : SymbolImages::table()) {
        const std::optional<QString> path = SymbolImages::resourcePath(symbol);
        // Fatal for the test, because the path is dereferenced next.
        ASSERT_TRUE(path) << symbol.toStdString();
        EXPECT_TRUE(QFile::exists(*path)) << file.toStdString();
        const QImage drawn = SymbolImages::pixmap(symbol, 24, Qt::red).toImage();
        // Counts clearly red, mostly opaque pixels, so an empty pixmap or one drawn in another
        // colour fails, and faint antialiased edges don't count.
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += qAlpha(drawn.pixel(x, y)) > 128 && qRed(drawn.pixel(x, y)) > 200 ? 1 : 0;
        EXPECT_GT(inked, 10) << symbol.toStdString();
    }
    EXPECT_FALSE(SymbolImages::resourcePath(u"no.such.symbol"_s));
}

}  // namespace
