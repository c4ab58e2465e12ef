// Every kind of control that draws its own focus shows it: focused, it paints clearly differently
// from the same control unfocused, in the light, dark and gallery appearances.
#include "agent/ToolRegistry.h"
#include "app/AppAppearance.h"
#include "chat/ChatViewModel.h"
#include "support/EventLoop.h"
#include "ui/chat/SidebarSearchField.h"
#include "ui/chat/ToolApprovalCard.h"
#include "ui/setup/SetupProgressLine.h"
#include "ui/style/SymbolButton.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace {

// What a case puts in the window: the control that takes the keyboard and the widget whose picture
// shows it (the control, or the card that draws the control's ring).
struct Shown {
    // Neither pointer owns its widget: the widgets belong to the case's host and go with it, so a
    // Shown must not be used after that host is gone.
    QWidget* focused = nullptr;
    QWidget* pictured = nullptr;
};

// Pixels whose colour changed clearly between two pictures of one size.
int clearlyChanged(const QImage& a, const QImage& b)
{
    int changed = 0;
    // The bounds come from `a` alone, so `b` must have the same size; the test asserts this before
    // it calls.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // The largest change in one channel counts, not the sum. From (100, 100, 100) to (130,
            // 130, 130) is 30 and is ignored; one channel going from 100 to 148 is 48 and counts.
            const int difference = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                             std::abs(p.blue() - q.blue())});
            changed += difference >= 48 ? 1 : 0;
        }
    }
    return changed;
}

class FocusRingsTest : public ::testing::Test {
protected:
    // The appearance applies to the whole application and the test ends on the gallery one.
    // TearDown runs even after a failed ASSERT, so later tests in the process don't inherit it.
    void TearDown() override
    {
        setSystemColorScheme(SystemColorScheme::noPreference);
        applyAppearance(AppAppearance::system);
    }
};

TEST_F(FocusRingsTest, AFocusedControlPaintsDifferentlyFromTheSameControlUnfocused)
{
    struct Case {
        const char* name;
        // Builds the control under `host` and adds it to the host's layout, which must therefore
        // exist before the call.
        std::function<Shown(QWidget& host)> make;
    };
    const Case cases[] = {
        {"the approval card's Allow",
         [](QWidget& host) {
             ChatViewModel::ApprovalRequest request(u"Search the web"_s);
             request.id = QUuid::createUuid();
             request.call = AIToolCall{u"call-1"_s, u"remember"_s, u"{}"_s};
             request.detail = u"tide tables"_s;
             auto* card = new ToolApprovalCard(request, [](ToolRegistry::ApprovalAnswer) {}, &host);
             host.layout()->addWidget(card);
             return Shown{card->allowButton(), card->allowButton()};
         }},
        {"Search chats",
         [](QWidget& host) {
             auto* search = new SidebarSearchField(&host);
             host.layout()->addWidget(search);
             // The keyboard goes to the inner field, but the picture is of the whole search
             // control, since that is where the ring appears.
             return Shown{&search->field(), search};
         }},
        {"a symbol button the application hands the keyboard to",
         [](QWidget& host) {
             auto* button = new SymbolButton(u"arrow.up.circle.fill"_s, 24, 18, &host);
             host.layout()->addWidget(button);
             return Shown{button, button};
         }},
        {"the local AI setup's progress line",
         [](QWidget& host) {
             auto* line = new SetupProgressLine(&host);
             line->setText(u"Downloading model (42%)…"_s, u"Downloading model (25%)…"_s);
             host.layout()->addWidget(line);
             return Shown{&line->label(), &line->label()};
         }},
    };
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::gallery}) {
        applyAppearance(appearance);
        for (const Case& c : cases) {
            SCOPED_TRACE(toRaw(appearance).toStdString() + ": " + c.name);
            // A fresh window for each case, made after the appearance is applied; its end in each
            // round also frees the controls built in it.
            QWidget host;
            auto* layout = new QVBoxLayout(&host);
            const Shown shown = c.make(host);
            ASSERT_NE(shown.focused, nullptr);
            // Somewhere for the keyboard to go. The window stays active while focus moves, so the
            // pictures differ by the control's focus and not by the window's activation.
            auto* elsewhere = new QPushButton(u"Elsewhere"_s, &host);
            layout->addWidget(elsewhere);
            host.resize(320, 200);
            host.show();
            QApplication::setActiveWindow(&host);
            ASSERT_TRUE(processEventsUntil([&] { return host.isActiveWindow(); }));

            // Handed over as the views do when the control that had the keyboard goes.
            shown.focused->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(shown.focused->hasFocus());
            // Lets pending updates from the focus change run before the picture is taken.
            QCoreApplication::processEvents();
            const QImage focused = shown.pictured->grab().toImage();
            elsewhere->setFocus(Qt::TabFocusReason);
            ASSERT_FALSE(shown.focused->hasFocus());
            QCoreApplication::processEvents();
            const QImage plain = shown.pictured->grab().toImage();
            ASSERT_EQ(focused.size(), plain.size());
            // The bar is half the control's perimeter. At 300 by 30 pixels that is 330, while a
            // full ring one pixel wide has 656, so a clear ring passes and a lone text cursor of
            // some 20 pixels doesn't.
            EXPECT_GE(clearlyChanged(focused, plain), plain.width() + plain.height())
                << "no ring, or one too faint to see";
        }
    }
}

}  // namespace
