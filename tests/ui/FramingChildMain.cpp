// Windows that fit their screen, on a real X server (the DISPLAY of its environment) whose window
// manager is the test itself, for the framing tests: a main window where the program puts it, then a
// dialog that Qt places over it. Each time the window manager has mapped a window and the program has
// taken in every event that came of it, the program prints "framed <title>" and waits for the line
// "placed <x> <y>" on standard input, sent once the window manager has put the window's content there,
// and for Qt to hear of it.
// Usage: framing_child

#include "ui/style/WindowFit.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QStringList>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// How long the window manager may take to map a window before the program gives up: only a hang
// reaches it.
constexpr int mapWaitMilliseconds = 60000;

// Takes in every event the X server sent until now, and those that came of them.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QGuiApplication::sync();
}

// Shows `window`, waits until the window manager mapped it and takes in what came of that, says so,
// and waits for the window manager to put its frame where it goes.
bool showFramed(QWidget& window)
{
    window.show();
    const QDeadlineTimer deadline(mapWaitMilliseconds);
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    settle();
    std::printf("framed %s\n", window.windowTitle().toUtf8().constData());
    std::fflush(stdout);
    // "placed <x> <y>": where the window manager put the window's content. Qt hears of it through the
    // window manager's notification, taken in with the program's other events.
    std::string placed;
    if (!std::getline(std::cin, placed))
        return false;
    const QStringList words = QString::fromStdString(placed).split(u' ');
    if (words.size() != 3 || words.first() != u"placed"_s)
        return false;
    const QPoint where(words.at(1).toInt(), words.at(2).toInt());
    while (window.geometry().topLeft() != where) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    settle();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    WindowFit::installForWindows(application);

    QWidget main;
    main.setWindowTitle(u"Main"_s);
    main.setGeometry(300, 200, 600, 400);
    if (!showFramed(main))
        return 1;

    QDialog dialog(&main);
    dialog.setWindowTitle(u"Dialog"_s);
    dialog.resize(240, 120);
    if (!showFramed(dialog))
        return 1;

    std::printf("done\n");
    std::fflush(stdout);
    std::string end;
    std::getline(std::cin, end);
    return 0;
}
