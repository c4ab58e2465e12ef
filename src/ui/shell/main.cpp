#include "network/LocalNameLookup.h"
#include "platform/zeroconf/AvahiHostNameLookup.h"
#include "store/ChatStoreLocation.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/ImageDecoderLimit.h"
#include "support/Log.h"
#include "support/Task.h"
#include "system/CaretRest.h"
#include "system/CrashHandler.h"
#include "system/RelaunchService.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/SessionEndConfirmation.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/TerminationSignals.h"
#include "ui/shell/ZaravelApp.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/WindowFit.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QSessionManager>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Started as the relaunch helper: wait for the old copy to end, then become the new one.
    if (argc > 1 && std::strcmp(argv[1], RelaunchService::helperArgument) == 0)
        return RelaunchService::runHelper(argc, argv);

    // Process-wide and unguarded: set before any thread starts, never changed afterwards.
    ImageDecoderLimit::install();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(Constants::displayName));
    QApplication::setOrganizationName(QString::fromUtf16(Constants::productWord));
    QApplication::setOrganizationDomain(QStringLiteral("zaravel.app"));
    QApplication::setApplicationVersion(QStringLiteral(LUMARET_VERSION));
    QApplication::setDesktopFileName(QString::fromUtf16(Constants::bundleIdentifier));
    // The file choosers' history goes into the application's own data folder, where Delete All
    // Local Data removes it, rather than into the file every Qt program of the user shares.
    FileChooserPlace::keepToolkitHistoryIn(
        QDir(ChatStoreLocation::applicationSupportFolder()).filePath(QString::fromUtf16(Constants::bundleIdentifier)));
    // Every dialog, from the first (a refused launch) on, opens in front with the keyboard.
    WindowFront::installForDialogs(application);
    // Every window fits the screen it opens on, a small laptop screen included.
    WindowFit::installForWindows(application);
    // A crash of this run leaves a report that the next start offers for review.
    if (!CrashHandler::install(CrashHandler::reportsDirectory(), QApplication::applicationVersion()))
        Log::app().error(u"The crash handler could not be installed");
#ifndef NDEBUG
    Log::setPrivateDataVisible(true);
#endif

    // One copy per data folder, decided before the store opens: a second launch shows the running
    // copy's window instead of starting again, or says why it cannot. The lock is held until the
    // application has gone.
    SingleInstance instance(ChatStoreLocation::applicationSupportFolder(), SingleInstance::currentDisplay(),
                            Clock::system());
    switch (instance.claim()) {
    case SingleInstance::Claim::firstCopy:
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::refused: {
        std::fprintf(stderr, "%s\n", instance.refusal().toLocal8Bit().constData());
        QMessageBox box(QMessageBox::Warning, QString::fromUtf16(Constants::displayName), instance.refusal(),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        MessageBoxTitle::keepWhole(box);
        box.exec();
        return 1;
    }
    }

    // ".local" names are looked up through the Avahi daemon, not the C library's mDNS module.
    LocalNameLookup::install([](const QString& host, std::chrono::milliseconds limit, std::stop_token stop) {
        const AvahiHostNameLookup::Answer answer =
            AvahiHostNameLookup::resolve(host, std::move(stop), std::min(limit, AvahiHostNameLookup::lookupLimit));
        using Kind = LocalNameLookup::Answer::Kind;
        switch (answer.kind) {
        case AvahiHostNameLookup::Answer::Kind::found:
            return LocalNameLookup::Answer{Kind::found, answer.addresses};
        case AvahiHostNameLookup::Answer::Kind::notFound:
            return LocalNameLookup::Answer{Kind::notFound, {}};
        case AvahiHostNameLookup::Answer::Kind::unavailable:
            break;
        }
        return LocalNameLookup::Answer{Kind::unavailable, {}};
    });

    int status = 0;
    {
        // A caret left blinking in an idle window would keep the whole program awake.
        const CaretRest caretRest(Clock::system());
        ZaravelApp app;
        QObject::connect(&instance, &SingleInstance::reopenRequested, &app,
                         [&app] { app.delegate().applicationShouldHandleReopen(); });
        // The desktop session ending (logout, shutdown) asks what Quit asks, and a cancel stops the
        // logout; termination runs when the application goes.
        SessionEndConfirmation sessionEnd([&app] { return app.delegate().applicationShouldTerminate(); });
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &app,
                         [&sessionEnd](QSessionManager& manager) { sessionEnd.commitData(manager); });
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &app,
                         [&app] { app.delegate().applicationWillTerminate(); });
        // A termination signal cannot ask (not even about an open Ghost chat): it ends the event loops
        // at once, and the termination steps save the store and end the runtime.
        TerminationSignals signals_;
        QObject::connect(&signals_, &TerminationSignals::terminationRequested, &application,
                         &TerminationSignals::endApplication);
        QTimer::singleShot(0, &app, [&app] { app.finishLaunching(); });
        status = QApplication::exec();
        // Workers may still use the application state's services (the keychain, the store): they
        // end while those exist.
        Task::stopAllAndWait(std::chrono::seconds(2));
    }
    return status;
}
