// The application's windows on a real X server with a window manager (the DISPLAY of its environment),
// for the window-fit tests: each window is opened as the application opens it, with the application's
// window fitting, in its tallest state. After each step, once the window manager has framed the window
// and the program has taken in every event that came of it, the program prints
//   <step> <title> <x> <y> <width> <height> [<more>]
// (the window's content where Qt has it, in screen coordinates) and waits for the line "next" on
// standard input. Steps: "main" (the main window, restored from a frame saved on a larger screen),
// "settings" (Settings over it), "privacy" and "ai" (its Privacy pane, then its AI pane with "A model on
// another computer you own" opened; <more> is "scrolls" when the pane scrolls, else "grows"), "proof"
// and "ledger" (the Proof sheet and the Network Ledger over Settings; <more> is where the table's last
// column ends and the width of the table's viewport), and "welcome" (the welcome window). Then "done".
// Usage: fit_child

#include "WindowsState.h"

#include "app/SettingsStore.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "support/Constants.h"
#include "support/Task.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/WindowFit.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// How long the window manager may take to frame a window before the program gives up: only a hang
// reaches it.
constexpr int frameWaitMilliseconds = 60000;

// Takes in every event the X server sent until now, and those that came of them.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QGuiApplication::sync();
        QCoreApplication::processEvents();
    }
}

// Waits until the window manager has mapped and framed `window`, and takes in what came of it.
bool framed(QWidget& window)
{
    const QDeadlineTimer deadline(frameWaitMilliseconds);
    while (!(window.windowHandle() && window.windowHandle()->isExposed() && !WindowFit::knownFrameMargins(window).isNull())) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    settle();
    return true;
}

// Says where `window` is after `step`, with `more`, and waits for the test's "next".
bool report(const char* step, QWidget& window, const QString& more = {})
{
    if (!framed(window))
        return false;
    const QRect content = window.geometry();
    std::printf("%s %s %d %d %d %d%s\n", step, window.windowTitle().toUtf8().constData(), content.x(), content.y(),
                content.width(), content.height(), more.isEmpty() ? "" : (u' ' + more).toUtf8().constData());
    std::fflush(stdout);
    std::string line;
    return std::getline(std::cin, line) && line == "next";
}

// Where the table's last column ends in its viewport, and the viewport's width.
QString columns(const QWidget& sheet)
{
    const QTableView* table = sheet.findChild<QTableView*>();
    if (!table)
        return u"no-table"_s;
    const QHeaderView& header = *table->horizontalHeader();
    const int last = header.logicalIndex(header.count() - 1);
    return u"%1 %2"_s.arg(header.sectionViewportPosition(last) + header.sectionSize(last)).arg(table->viewport()->width());
}

}  // namespace

int main(int argc, char* argv[])
{
    // The keychain is the process's own store in memory.
    Constants::setRunningUnitTests(true);
    QApplication application(argc, argv);
    WindowFront::installForDialogs(application);
    WindowFit::installForWindows(application);
    int status = 1;
    {
        TestSupport::WindowsState app;
        AppState& state = *app.state;

        // The main window, last left on a larger screen.
        state.settings().setMainWindowFrame(QRectF(0, 0, 2560, 1600));
        state.showMainWindow();
        QMainWindow* main = app.port.mainWindow();
        if (!main || !report("main", *main))
            return 2;

        // Settings over the main window, as Ctrl+comma opens it.
        SettingsView settings(state);
        settings.setOpener(main);
        WindowFront::present(settings, main);
        if (!report("settings", settings))
            return 3;

        settings.tabs().setCurrentIndex(settings.tabs().count() - 1);
        if (!report("privacy", settings))
            return 4;

        settings.tabs().setCurrentIndex(1);
        for (auto* row : settings.tabs().currentWidget()->findChildren<ExpandableRow*>()) {
            if (row->header()->accessibleName() == u"A model on another computer you own"_s)
                row->setExpanded(true);
        }
        // The row opens with an animation: its end is waited for.
        const QDeadlineTimer opening(frameWaitMilliseconds);
        QList<QPointer<QVariantAnimation>> animations;
        for (QVariantAnimation* animation : settings.findChildren<QVariantAnimation*>())
            animations.append(animation);
        // An animation that has run its course may be deleted as the events go by.
        for (const QPointer<QVariantAnimation>& animation : animations) {
            while (animation && animation->state() == QAbstractAnimation::Running && !opening.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        settle();
        auto* pane = qobject_cast<QScrollArea*>(settings.tabs().currentWidget());
        const bool scrolls = pane && pane->verticalScrollBar()->maximum() > 0;
        if (!report("ai", settings, scrolls ? u"scrolls"_s : u"grows"_s))
            return 5;

        ProofLedger proofs;
        auto* proof = new ProofPanelView(proofs, app.clock, false, &settings);
        proof->setAttribute(Qt::WA_DeleteOnClose);
        proof->setWindowModality(Qt::WindowModal);
        proof->show();
        if (!report("proof", *proof, columns(*proof)))
            return 6;
        proof->close();

        NetworkLedger connections;
        auto* ledger = new NetworkLedgerView(connections, app.clock, &settings);
        ledger->setAttribute(Qt::WA_DeleteOnClose);
        ledger->setWindowModality(Qt::WindowModal);
        ledger->show();
        if (!report("ledger", *ledger, columns(*ledger)))
            return 7;
        ledger->close();
        settings.hide();
        main->hide();

        app.port.makeOnboardingWindow(state);
        QWidget* welcome = app.port.onboardingWindow();
        if (!welcome)
            return 8;
        welcome->show();
        if (!report("welcome", *welcome))
            return 9;
        welcome->hide();
        std::printf("done\n");
        std::fflush(stdout);
        status = 0;
    }
    Task::stopAllAndWait(std::chrono::seconds(2));
    return status;
}
