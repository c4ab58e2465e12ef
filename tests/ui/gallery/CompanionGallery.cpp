// The companion in the view gallery: the greeting of an empty chat (at rest and at the top of its
// hop) and the companion in each of its states, drawn from the shipped art and as the drawn ghost.
#include "gallery/ViewGallery.h"

#include "appstate/AppState.h"
#include "companion/AnimatedArtDecoding.h"
#include "companion/CompanionArtStore.h"
#include "support/Clock.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/companion/CompanionGreetingView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The application's store, once its art has finished decoding (the first run decodes it).
CompanionArtStore& loadedStore(ViewGallery& gallery)
{
    CompanionArtStore& store = gallery.state().artStore();
    QElapsedTimer timer;
    timer.start();
    while ((!store.art() || store.art()->frameCount() < 2) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return store;
}

QWidget* page(QWidget& host)
{
    host.setAutoFillBackground(true);
    return &host;
}

}  // namespace

GALLERY_VIEW(companionGreeting)
{
    CompanionArtStore& store = loadedStore(gallery);
    for (const int height : {132, 72}) {
        QWidget host;
        auto* layout = new QVBoxLayout(page(host));
        layout->addWidget(new CompanionGreetingView(store, false, height, Clock::system(), &host), 0, Qt::AlignCenter);
        gallery.shot(host, u"companion-greeting-%1"_s.arg(height), QSize(260, height + 100));
    }
    // The top of a hop, half a second after the click: lifted and stretched.
    static ManualClock clock;
    QWidget host;
    auto* layout = new QVBoxLayout(page(host));
    auto* greeting = new CompanionGreetingView(store, false, 132, clock, &host);
    layout->addWidget(greeting, 0, Qt::AlignCenter);
    greeting->hop();
    clock.advance(500ms);
    gallery.shot(host, u"companion-greeting-hop"_s, QSize(260, 232));
}

GALLERY_VIEW(companionStates)
{
    const std::optional<AnimatedArt> art = loadedStore(gallery).art();
    const CompanionState states[] = {CompanionState::idle,     CompanionState::listening,    CompanionState::thinking,
                                     CompanionState::speaking, CompanionState::notification, CompanionState::error};
    for (const bool withArt : {true, false}) {
        for (const bool reduce : {false, true}) {
            static ManualClock clock;
            QWidget host;
            auto* layout = new QHBoxLayout(page(host));
            layout->setSpacing(18);
            for (const CompanionState state : states) {
                auto* view = new CompanionAnimationView(state, reduce, withArt ? art : std::nullopt, 1.0, true, clock, &host);
                view->setFixedSize(70, 112);
                layout->addWidget(view);
            }
            clock.advance(300ms);  // the thinking dots' first step
            gallery.shot(host, u"companion-states-%1%2"_s.arg(withArt ? u"art"_s : u"ghost"_s, reduce ? u"-reduced"_s : QString()));
        }
    }
}
