/*
 * Stacks a window background beneath a title row and keeps the background in step with the
 * settings. The row sits in the layout with empty stretch below it; the background stays outside
 * the layout and is sized by hand on each resize. Any of three settings signals leads to one
 * handler, which reads all the values afresh.
 */
#include "ui/shell/ChatPanelPlaceholder.h"

#include "app/AppAppearance.h"
#include "app/SettingsStore.h"
#include "app/state/AppState.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/shell/BackdropView.h"
#include "ui/shell/MainWindowBackground.h"
#include "ui/shell/TitleBarDragStrip.h"
#include "ui/shell/TitleBarRow.h"

#include <QtWidgets/QVBoxLayout>

ChatPanelPlaceholder::ChatPanelPlaceholder(AppState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("chatPlaceholder"));
    SettingsStore& settings = state.settings();
    m_background = new MainWindowBackground(BackdropLibrary::forFolder(BackdropLibrary::folderIn(state.applicationSupport())), state.clock(),
                                            settings.appearance() == AppAppearance::gallery,
                                            settings.reduceAnimation(), settings.galleryBackdrop(), this);

    // The row's height and its leading inset both derive from this one inset.
    const int inset = TitleBarDragStrip::topInset(this);
    m_titleRow = new TitleBarRow(settings, TitleBarRow::heightFor(inset), TitleBarRow::leadingInsetFor(inset), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleRow);
    layout->addStretch(1);
    // Keeps the background behind the title row, its sibling, whatever the order of creation.
    m_background->lower();

    connect(&settings, &SettingsStore::appearanceChanged, this, &ChatPanelPlaceholder::followSettings);
    connect(&settings, &SettingsStore::reduceAnimationChanged, this, &ChatPanelPlaceholder::followSettings);
    connect(&settings, &SettingsStore::galleryBackdropChanged, this, &ChatPanelPlaceholder::followSettings);
}

void ChatPanelPlaceholder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the background, so without this it would not follow the panel's size.
    m_background->setGeometry(rect());
}

void ChatPanelPlaceholder::followSettings()
{
    // The guarded pointer turns null once the state is destroyed; a late signal then changes
    // nothing.
    const AppState* state = m_state.data();
    if (!state)
        return;
    const SettingsStore& settings = state->settings();
    m_background->setReduceAnimation(settings.reduceAnimation());
    m_background->setSelection(settings.galleryBackdrop());
    m_background->setGallery(settings.appearance() == AppAppearance::gallery);
}
