#include "OnboardingViewFixture.h"

#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "support/EventLoop.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/style/AccessibleControls.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

// A screen reader, a voice-control program or an inspector reads a scroll area's children by
// index, from a count it read earlier: the area must answer every index it is asked, whatever its
// parts are now, with a part or with nothing.

namespace {

// Asks `area`'s interface for every index from -1 to `heldCount` + 1, as a client that counted
// `heldCount` children earlier does, and checks each answer against the parts the area has now.
void expectEveryIndexAnswered(QAbstractScrollArea& area, int heldCount, const QString& when)
{
    SCOPED_TRACE(when.toStdString());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(iface, nullptr);
    const int count = iface->childCount();
    for (int index = -1; index <= std::max(count, heldCount) + 1; ++index) {
        QAccessibleInterface* child = iface->child(index);
        if (index < 0 || index >= count) {
            EXPECT_EQ(child, nullptr) << "index " << index << " of " << count;
            continue;
        }
        ASSERT_NE(child, nullptr) << "index " << index << " of " << count;
        EXPECT_EQ(iface->indexOfChild(child), index);
        EXPECT_EQ(child->parent()->object(), &area) << "index " << index;
    }
}

int childCountOf(QAbstractScrollArea& area)
{
    return QAccessible::queryAccessibleInterface(&area)->childCount();
}

// A plain scroll area of each kind whose content grows past its height and shrinks back: the
// vertical scroll bar comes and goes, and with it one of the area's parts.
TEST(ScrollAreaChildrenTest, EveryIndexIsAnsweredAsTheContentGrowsAndShrinks)
{
    AccessibleControls::install();
    struct Case {
        const char* name;
        std::function<std::pair<QAbstractScrollArea*, std::function<void(int)>>(QWidget&)> make;
    };
    const Case cases[] = {
        {"a scroll area holding a page",
         [](QWidget& window) {
             auto* area = new QScrollArea(&window);
             auto* content = new QWidget;
             content->resize(150, 50);
             area->setWidget(content);
             return std::pair<QAbstractScrollArea*, std::function<void(int)>>{
                 area, [content](int height) { content->resize(150, height); }};
         }},
        {"a scroll area that paints its own content",
         [](QWidget& window) {
             auto* area = new QAbstractScrollArea(&window);
             return std::pair<QAbstractScrollArea*, std::function<void(int)>>{
                 area, [area](int height) { area->verticalScrollBar()->setRange(0, height > 200 ? height : 0); }};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        window.resize(200, 200);
        auto [area, setContentHeight] = c.make(window);
        layout->addWidget(area);
        window.show();
        QCoreApplication::processEvents();

        int held = childCountOf(*area);
        expectEveryIndexAnswered(*area, held, u"short"_s);
        for (const int height : {2000, 20, 3000, 10}) {
            setContentHeight(height);
            ASSERT_TRUE(processEventsUntil([&] { return area->verticalScrollBar()->isVisible() == (height > 200); }))
                << "content " << height;
            expectEveryIndexAnswered(*area, held, u"content %1 high, %2 children held"_s.arg(height).arg(held));
            held = childCountOf(*area);
        }
    }
}

// The welcome's page: the row for a model on another computer opened and closed while a reader
// holds the count it read before.
using WelcomeScrollAreaTest = TestSupport::OnboardingViewFixture;

TEST_F(WelcomeScrollAreaTest, ThePageAnswersEveryIndexAsTheOtherComputerRowOpensAndCloses)
{
    model->setPage(OnboardingViewModel::Page::aiProvider);
    QCoreApplication::processEvents();
    auto* page = qobject_cast<OnboardingModelPage*>(view->currentPage());
    ASSERT_NE(page, nullptr);
    auto* area = view->findChild<QScrollArea*>(u"onboardingScroll"_s);
    ASSERT_NE(area, nullptr);

    int held = childCountOf(*area);
    expectEveryIndexAnswered(*area, held, u"closed"_s);
    for (int round = 0; round < 3; ++round) {
        for (const bool open : {true, false}) {
            page->otherComputerRow()->setExpanded(open);
            QCoreApplication::processEvents();
            expectEveryIndexAnswered(*area, held, u"round %1, %2"_s.arg(round).arg(open ? "open" : "closed"));
            held = childCountOf(*area);
        }
    }
}

// Every scroll area of the main window and of each settings pane (the transcript, the chat list, the
// composer's quick actions, the panes' pages, the editors and tables) answers every index.
TEST_F(WelcomeScrollAreaTest, EveryScrollAreaOfTheMainAndSettingsWindowsAnswersEveryIndex)
{
    view.reset();
    state->completeOnboarding();
    state->showMainWindow();
    QMainWindow* main = port.mainWindow();
    ASSERT_NE(main, nullptr);
    QCoreApplication::processEvents();
    int checked = 0;
    const auto checkAll = [&](QWidget& window, const QString& where) {
        for (QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
            expectEveryIndexAnswered(*area, childCountOf(*area),
                                     where + u": "_s + QString::fromLatin1(area->metaObject()->className()) + u"#"_s +
                                         area->objectName());
            ++checked;
        }
    };
    checkAll(*main, u"main window"_s);

    SettingsView settings(*state);
    settings.show();
    QCoreApplication::processEvents();
    auto* tabs = settings.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        checkAll(settings, u"settings, "_s + tabs->tabText(tab));
    }
    EXPECT_GE(checked, 4);
}

}  // namespace
