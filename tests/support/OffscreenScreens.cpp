/*
 * Gives Qt's offscreen platform a set of screens by writing a JSON configuration file and naming
 * it in QT_QPA_PLATFORM. Qt reads that variable when the application object is built, so
 * useOffscreenScreens() must run earlier; screenNamed() finds the screens afterwards.
 */
#include "support/OffscreenScreens.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

QJsonObject screenObject(const QString& name, const QRect& geometry)
{
    return QJsonObject{{u"name"_s, name},         {u"x"_s, geometry.x()},      {u"y"_s, geometry.y()},
                       {u"width"_s, geometry.width()}, {u"height"_s, geometry.height()}, {u"logicalDpi"_s, 96},
                       {u"logicalBaseDpi"_s, 96}, {u"dpr"_s, 1}};
}

// Removes the configuration file when the process ends.
std::string& configurationPath()
{
    static std::string path;
    return path;
}

void removeConfiguration()
{
    if (!configurationPath().empty())
        ::unlink(configurationPath().c_str());
}

}  // namespace

const QList<OffscreenScreen>& smallScreens()
{
    // The main screen ends at x = 800 and the first laptop at 10000 + 1366 = 11366, short of the
    // second at 12000, so none touch.
    static const QList<OffscreenScreen> screens{
        {u"laptop-1366x768"_s, QRect(10000, 0, 1366, 768)},
        {u"laptop-1280x720"_s, QRect(12000, 0, 1280, 720)},
    };
    return screens;
}

void useOffscreenScreens()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Only an unset variable or the bare name goes on; a value that already carries options is
    // kept.
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    QJsonArray screens{screenObject(u"main"_s, QRect(0, 0, 800, 600))};
    for (const OffscreenScreen& screen : smallScreens())
        screens.append(screenObject(screen.name, screen.geometry));
    const QJsonObject configuration{{u"synchronousWindowSystemEvents"_s, false},
                                    {u"windowFrameMargins"_s, true},
                                    {u"screens"_s, screens}};
    // The process id keeps test programs running side by side from sharing a file.
    const QString path = QDir::temp().filePath(u"lumaret-test-screens-%1.json"_s.arg(::getpid()));
    QFile file(path);
    // On failure the variable stays untouched, and screenNamed() will find no laptop screens.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(configuration).toJson());
    file.close();
    configurationPath() = path.toStdString();
    // Registered after the path's static string was built, so at exit the handler runs before that
    // string is destroyed.
    std::atexit(removeConfiguration);
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

}  // namespace TestSupport
