// The setup widgets shared by the onboarding and settings windows, in the view gallery.
#include "gallery/ViewGallery.h"

#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/Clock.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/setup/NetworkAccessHelpView.h"
#include "ui/setup/NetworkDiscoveryStatusView.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

// A plain column the widgets sit in, as on a setup page.
class Column final : public QWidget {
public:
    // Installs the QVBoxLayout that add() and finish() cast layout() back to; another kind of
    // layout here would make those casts invalid.
    Column()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        setAutoFillBackground(true);
    }
    // Adding to the layout makes the column the widget's parent, so the views create widgets with
    // new and never delete them.
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }
    // The stretch takes up the spare height and keeps the widgets at the top. Call it after the
    // last add(), since a widget added later would land below the gap.
    void finish() { static_cast<QVBoxLayout*>(layout())->addStretch(1); }
};

// Gives the same state to the latest record of each service type, as a change on the whole network
// would. A type without a record is skipped.
void report(FakeServiceBrowserBackend& backend, const ServiceBrowserState& state)
{
    for (const QString& type : NetworkComputerBrowser::serviceTypes()) {
        if (auto record = backend.latest(type))
            record->reportState(state);
    }
    // Delivers queued updates first, as these may themselves schedule widgets for deletion.
    QCoreApplication::sendPostedEvents();
    // Deferred deletions need to be asked for by type here, because no event loop is running that
    // would carry them out. Otherwise replaced widgets could still be in the next picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

GALLERY_VIEW(expandableRow)
{
    Column column;
    auto* closed = new ExpandableRow(u"Use a model on another computer"_s,
                                     u"Ollama or LM Studio on a spare computer, still free"_s, u"desktopcomputer"_s,
                                     [] { return new QLabel(u"Content"_s); });
    auto* open = new ExpandableRow(u"Not listed? Enter it manually"_s, std::nullopt, u"keyboard"_s, [] {
        auto* label = new QLabel(u"The row's content, faded in below the band."_s);
        // The column is 460 wide with margins of 16 on both sides, which leaves at most 428 for a
        // row, so the sentence has to be able to wrap.
        label->setWordWrap(true);
        return label;
    });
    open->setExpanded(true);
    // The barest row: no second text, no icon name and an empty content function.
    auto* bare = new ExpandableRow(u"A row with only a title"_s, std::nullopt, std::nullopt, {});
    column.add(closed);
    column.add(open);
    column.add(bare);
    column.finish();
    gallery.shot(column, u"expandable-rows"_s, {460, 260});
}

GALLERY_VIEW(networkAccessHelp)
{
    Column column;
    auto* ollama = new NetworkAccessHelpView(ModelServerApp::ollama);
    column.add(ollama);
    column.add(new NetworkAccessHelpView(ModelServerApp::lmStudio));
    column.add(new NetworkAccessHelpView(ModelServerApp::other));
    column.finish();
    gallery.shot(column, u"network-access-help"_s, {460, 340});
}

GALLERY_VIEW(networkDiscoveryStatus)
{
    auto backend = std::make_shared<FakeServiceBrowserBackend>();
    ManualClock clock;
    // Declared before the column, so the status view inside the column is destroyed before the
    // browser it watches.
    NetworkComputerBrowser browser(backend, clock, [] { return QStringList{}; });
    Column column;
    auto* status = new NetworkDiscoveryStatusView(browser, true, u"No computers found on your network."_s);
    column.add(status);
    column.finish();
    gallery.shot(column, u"discovery-status-empty-message"_s, {460, 120});
    // Nothing is reported after the start, so the picture shows the search still under way.
    browser.start();
    gallery.shot(column, u"discovery-status-searching"_s, {460, 120});
    ServiceBrowserState denied;
    // The search is waiting rather than failed; the blocked picture comes from this kind together
    // with the policy code in the DNS service domain.
    denied.kind = ServiceBrowserState::Kind::waiting;
    denied.errorDomain = ServiceBrowserState::ErrorDomain::dnsService;
    denied.errorCode = ServiceBrowserState::policyDeniedCode;
    report(*backend, denied);
    gallery.shot(column, u"discovery-status-blocked-relaunch"_s, {460, 120});

    // A second backend and browser, so that the refusal reported above does not carry over into
    // the failure picture.
    auto failingBackend = std::make_shared<FakeServiceBrowserBackend>();
    NetworkComputerBrowser failed(failingBackend, clock, [] { return QStringList{}; });
    Column second;
    second.add(new NetworkDiscoveryStatusView(failed, false, std::nullopt));
    second.finish();
    failed.start();
    ServiceBrowserState failure;
    failure.kind = ServiceBrowserState::Kind::failed;
    failure.errorDomain = ServiceBrowserState::ErrorDomain::other;
    failure.errorCode = -1;
    failure.errorDescription = u"Daemon not running"_s;
    report(*failingBackend, failure);
    gallery.shot(second, u"discovery-status-failed"_s, {460, 100});
}
