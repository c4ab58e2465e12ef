// The windows on a laptop's screens (1366 by 768 and 1280 by 720) in the view gallery: each opened
// as the application opens it, fitted as the application fits it, pictured on the whole screen.
#include "gallery/ViewGallery.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "support/OffscreenScreens.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/style/WindowFit.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

void openOn(QWidget& window, const QScreen& screen)
{
    window.move(screen.availableGeometry().topLeft() + QPoint(60, 40));
}

}  // namespace

GALLERY_VIEW(windowsOnLaptopScreens)
{
    // The application's window fitting, for this view only: the other views are pictured at sizes
    // of their own, larger than the gallery's main screen.
    const std::unique_ptr<QObject> fitting(WindowFit::installForWindows(*qApp));
    for (const TestSupport::OffscreenScreen& shape : TestSupport::smallScreens()) {
        QScreen* screen = TestSupport::screenNamed(shape.name);
        if (!screen)
            continue;
        {
            // The main window restored from a frame saved on a larger screen.
            AppState& state = gallery.state();
            const QRect area = screen->availableGeometry();
            state.settings().setMainWindowFrame(QRectF(area.topLeft(), QSizeF(2560, 1600)));
            state.showMainWindow();
            gallery.screenShot(*gallery.windows().mainWindow(), *screen, u"screen-main-window-restored"_s);
        }
        {
            // The welcome as the application makes it.
            AppState& state = gallery.state();
            gallery.windows().makeOnboardingWindow(state);
            if (QWidget* welcome = gallery.windows().onboardingWindow()) {
                openOn(*welcome, *screen);
                gallery.screenShot(*welcome, *screen, u"screen-welcome"_s);
            }
        }
        for (const auto& [tab, name] : {std::pair{1, u"screen-settings-ai"_s}, std::pair{2, u"screen-settings-abilities"_s}}) {
            AppState& state = gallery.state();
            SettingsView settings(state);
            settings.tabs().setCurrentIndex(tab);
            openOn(settings, *screen);
            gallery.screenShot(settings, *screen, name);
        }
        ManualClock clock;
        {
            ProofLedger ledger;
            ProofPanelView proof(ledger, clock, true);
            if (auto* help = proof.findChild<DisclosureGroup*>())
                help->setExpanded(true);
            openOn(proof, *screen);
            gallery.screenShot(proof, *screen, u"screen-proof-panel"_s);
        }
        {
            NetworkLedger ledger;
            NetworkLedgerView network(ledger, clock);
            openOn(network, *screen);
            gallery.screenShot(network, *screen, u"screen-network-ledger"_s);
        }
    }
}
