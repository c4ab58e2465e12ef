/*
 * Builds the welcome page once, in its constructor: an animated figure with a bold title and a
 * short text centred beneath it. Afterwards the page acts only on artChanged, when it hands the
 * store's new art to the figure.
 */
#include "ui/onboarding/OnboardingWelcomePage.h"

#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "companion/CompanionArtStore.h"
#include "support/Constants.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/onboarding/OnboardingPageBlocks.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;

OnboardingWelcomePage::OnboardingWelcomePage(OnboardingViewModel& model, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"welcomePage"_s);
    // The model serves only to reach the art store and the clock, and the page does not keep it.
    AppState& state = model.appState();
    CompanionArtStore& artStore = state.artStore();
    // The welcome always animates: the reduced-animation setting is not consulted here.
    m_companion = new CompanionAnimationView(CompanionState::idle, false, artStore.art(), 1.0, true, state.clock(), this);
    m_companion->setFixedSize(140, 180);
    // The view is the connection's context, so Qt drops the connection when the view goes and the
    // handler cannot run on a deleted one.
    connect(&artStore, &CompanionArtStore::artChanged, m_companion,
            [this, store = &artStore] { m_companion->setArt(store->art()); });

    const QString name = QString::fromUtf16(Constants::displayName);
    QLabel* title = Blocks::text(u"Welcome to "_s + name, TextStyle::largeTitle);
    // A copy is changed and set back, which keeps the size and family the label already had.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    QLabel* body = Blocks::text(u"A private chat that stays on your computer, a click away in your desktop's panel. Ask anything, talk "
                                u"instead of typing, or hand it a document."_s,
                                TextStyle::title3, Blocks::Tone::secondary);
    body->setAlignment(Qt::AlignCenter);
    Blocks::markHeading(*title, *body);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // The layout centres the fixed-size view; the labels take the full width and centre their own
    // text.
    layout->addWidget(m_companion, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(body);
}
