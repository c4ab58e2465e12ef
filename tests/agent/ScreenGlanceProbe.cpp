// A helper program for the screen-glance test on a virtual X server; the test runs it with the xcb
// platform.
//
//   screen_glance_probe show TEXT     shows TEXT in a window at the top of the screen, prints "shown"
//                                     once the window is on the screen, and stays until ended
//   screen_glance_probe glance TEXT   shows TEXT in a window of its own lower down, then prints one
//                                     JSON object: "visible" (the text of a plain screenshot),
//                                     "glance" or "error" (what a screen glance read) and "restored"
//                                     (whether its window is shown again afterwards)

#include "agent/ReadingOrder.h"
#include "agent/ScreenGlanceService.h"
#include "app/ScreenGlanceError.h"
#include "platform/ocr/TesseractTextRecognizer.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>
#include <QtGui/QScreen>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

class TextWindow final : public QRasterWindow {
public:
    explicit TextWindow(QString text) : m_text(std::move(text)) {}
    bool painted() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(QPoint(20, 20), size() - QSize(40, 40)), Qt::AlignLeft | Qt::AlignTop, m_text);
        m_painted = true;
    }

private:
    QString m_text;
    bool m_painted = false;
};

// Shows the window and returns once the X server holds its picture: the screenshot of the window is
// a round trip that the server answers only after the drawing sent before it.
bool showOnScreen(TextWindow& window, const QRect& geometry)
{
    window.setGeometry(geometry);
    window.show();
    const QDeadlineTimer limit(std::chrono::seconds(20));
    while (!(window.isExposed() && window.painted()) && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!window.painted())
        return false;
    return !window.screen()->grabWindow(window.winId()).isNull();
}

QString plainScreenText()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen->grabWindow(0).toImage();
    TesseractTextRecognizer recognizer;
    return ReadingOrder::text(recognizer.recognize(image.scaled(image.size() * 2), {}));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 64;
    const QString text = QString(arguments.at(2)).replace(QStringLiteral("\\n"), QStringLiteral("\n"));

    if (arguments.at(1) == QStringLiteral("show")) {
        TextWindow window(text);
        if (!showOnScreen(window, QRect(0, 0, 1200, 260)))
            return 1;
        std::puts("shown");
        std::fflush(stdout);
        return application.exec();
    }
    if (arguments.at(1) != QStringLiteral("glance"))
        return 64;

    TextWindow window(text);
    if (!showOnScreen(window, QRect(0, 480, 1200, 200)))
        return 1;
    QJsonObject report;
    report.insert(QStringLiteral("visible"), plainScreenText());

    ScreenGlanceService service;
    std::atomic<bool> done = false;
    QString glanced;
    QString error;
    std::thread worker([&] {
        try {
            glanced = service.glance({}, {});
        } catch (const ScreenGlanceError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    worker.join();
    QCoreApplication::processEvents();

    if (error.isEmpty())
        report.insert(QStringLiteral("glance"), glanced);
    else
        report.insert(QStringLiteral("error"), error);
    report.insert(QStringLiteral("restored"), window.isVisible() && window.isExposed());
    std::puts(QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}
