// Measures the application's start-up: the time from the process's start to the first paint of the
// main window, and the resident memory once it has been idle for a while with an empty
// conversation. It starts the application as main() does; the launcher passes the wall-clock time
// (nanoseconds since 1970) read just before it started this process, so loading the program and
// its libraries is counted too. Run it with a fresh HOME whose settings mark onboarding as done.
#include "support/Constants.h"
#include "support/Task.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/ZaravelApp.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

qint64 wallNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QByteArray residentMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "unknown";
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed();
    }
    return "unknown";
}

// Notes the first paint of any widget of the main window.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(ZaravelApp& app) : m_app(app) {}
    qint64 at = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (at == 0 && event->type() == QEvent::Paint) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            const QMainWindow* window = m_app.windows().mainWindow();
            if (widget && window && widget->window() == window)
                at = wallNanoseconds();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ZaravelApp& m_app;
};

}  // namespace

int main(int argc, char* argv[])
{
    const qint64 started = wallNanoseconds();
    const qint64 launched = argc > 1 ? std::atoll(argv[1]) : started;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(Constants::displayName));
    QApplication::setOrganizationName(QString::fromUtf16(Constants::productWord));
    QApplication::setOrganizationDomain(QStringLiteral("zaravel.app"));
    QApplication::setDesktopFileName(QString::fromUtf16(Constants::bundleIdentifier));
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 5;

    qint64 painted = 0;
    qint64 beforeState = 0;
    qint64 built = 0;
    qint64 launchedApp = 0;
    QByteArray idleMemory;
    {
        beforeState = wallNanoseconds();
        ZaravelApp app;
        built = wallNanoseconds();
        FirstPaint watcher(app);
        application.installEventFilter(&watcher);
        QTimer::singleShot(0, &app, [&app, &launchedApp] {
            app.delegate().applicationDidFinishLaunching();
            launchedApp = wallNanoseconds();
        });
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (watcher.at == 0)
                return;
            poll.stop();
            painted = watcher.at;
            QTimer::singleShot(idleSeconds * 1000, &app, [&] {
                idleMemory = residentMemory();
                QCoreApplication::quit();
            });
        });
        poll.start();
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
        QApplication::exec();
        application.removeEventFilter(&watcher);
    }
    Task::stopAllAndWait(std::chrono::seconds(2));
    if (painted == 0) {
        std::fprintf(stderr, "the main window was never painted\n");
        return 1;
    }
    std::printf("first paint of the main window: %.1f ms after the process started\n", (painted - launched) / 1e6);
    std::printf("  of which: to main() %.1f ms, application state %.1f ms, launching %.1f ms, to the paint %.1f ms\n",
                (started - launched) / 1e6, (built - beforeState) / 1e6, (launchedApp - built) / 1e6,
                (painted - launchedApp) / 1e6);
    std::printf("resident memory after %d s idle: %s\n", idleSeconds, idleMemory.constData());
    return 0;
}
