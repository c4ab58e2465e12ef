#include "support/Constants.h"
#include "support/Log.h"
#include "support/Task.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(Constants::displayName));
    QApplication::setOrganizationName(QString::fromUtf16(Constants::productWord));
    QApplication::setOrganizationDomain(QStringLiteral("zaravel.app"));
    QApplication::setApplicationVersion(QStringLiteral(LUMARET_VERSION));
    QApplication::setDesktopFileName(QString::fromUtf16(Constants::bundleIdentifier));
#ifndef NDEBUG
    Log::setPrivateDataVisible(true);
#endif

    Log::app().notice(u"Application started (%1)", Log::pub(QApplication::applicationVersion()));

    QMainWindow window;
    window.setWindowTitle(QString::fromUtf16(Constants::displayName));
    window.resize(900, 640);
    window.show();

    const int status = QApplication::exec();
    Task::stopAllAndWait(std::chrono::seconds(2));
    return status;
}
