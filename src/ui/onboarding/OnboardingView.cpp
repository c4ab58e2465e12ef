#include "ui/onboarding/OnboardingView.h"

#include "appstate/OnboardingViewModel.h"
#include "providers/AIRequestRouter.h"
#include "ui/onboarding/OnboardingFinishPage.h"
#include "ui/onboarding/OnboardingModelPage.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/onboarding/OnboardingPageDots.h"
#include "ui/onboarding/OnboardingPrivacyPage.h"
#include "ui/onboarding/OnboardingShortcutPage.h"
#include "ui/onboarding/OnboardingVoicePage.h"
#include "ui/onboarding/OnboardingWelcomePage.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/FocusOrder.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using Page = OnboardingViewModel::Page;

OnboardingView::OnboardingView(OnboardingViewModel& model, QWidget* parent) : QWidget(parent), m_model(&model)
{
    setObjectName(u"onboardingView"_s);
    AccessibleControls::install();
    setFixedSize(640, 600);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DesignTokens::windowColor(palette));
    setPalette(palette);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"onboardingScroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window colour shows through the scrolling area.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The area itself draws no focus, so Tab passes it by: a stop there would show nothing. The page
    // scrolls to the control Tab reaches, and with the wheel.
    m_scroll->setFocusPolicy(Qt::NoFocus);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette rule = divider->palette();
    rule.setColor(QPalette::WindowText, DesignTokens::hairline(rule));
    divider->setPalette(rule);
    divider->setFixedHeight(1);

    m_navigation = new OnboardingNavigationBar(model, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(divider);
    layout->addWidget(m_navigation);

    connect(&model, &OnboardingViewModel::pageChanged, this, &OnboardingView::showPage);
    showPage();
}

OnboardingView::~OnboardingView() = default;

QWidget* OnboardingView::currentPage() const
{
    QWidget* frame = m_scroll->widget();
    QLayoutItem* item = frame && frame->layout() ? frame->layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

bool OnboardingView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The window's title names the first page, and the keyboard is on the bar's button: the page's
    // own words are said once the window is active, where a screen reader listens to it, after the
    // window and the focused button it reads as the window comes to the front.
    if (event->type() == QEvent::WindowActivate && !std::exchange(m_pageSaid, true)) {
        QTimer::singleShot(0, this, [this, shown = QPointer<QWidget>(currentPage())] {
            // A page that came meanwhile was said as it came.
            if (QWidget* page = shown.data(); page && page == currentPage())
                ScreenReaderAnnouncer::announce(this, spokenPage(*page));
        });
    }
    return handled;
}

QString OnboardingView::spokenPage(const QWidget& page) const
{
    const OnboardingViewModel* const model = m_model.data();
    if (!model)
        return OnboardingPageBlocks::spokenPage(page);
    const auto& pages = OnboardingViewModel::allPages();
    const auto found = std::find(pages.begin(), pages.end(), model->page());
    const QString position =
        found == pages.end() ? QString()
                             : OnboardingPageDots::positionText(int(found - pages.begin()), int(pages.size())) + u'.';
    return OnboardingPageBlocks::spokenPage(page, position);
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    focusPrimaryButtonUnlessFocused();
}

void OnboardingView::focusPrimaryButtonUnlessFocused()
{
    QWidget* focused = focusWidget();
    if (focused && focused->isVisibleTo(this) && focused->isEnabled())
        return;
    QPushButton* primary = m_navigation->primaryButton();
    if (!primary->isVisibleTo(this) || !primary->isEnabled())
        return;
    // The window opens with the keyboard on its primary button, and shows it there from the first
    // frame: the focus counts as moved by the keyboard, so every control draws its ring (Qt draws
    // focus rings only after a keyboard focus change, and not for focus given with the window).
    primary->setFocus(Qt::TabFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
    primary->update();
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    // Parts a page makes after it was built (an opened row's content, the local model's buttons)
    // are put in their place in the Tab order before Tab moves on.
    FocusOrder::followTreeOrder(*this);
    return QWidget::focusNextPrevChild(next);
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    if (!enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A push button the user moved to (Back, Allow, Find) answers for itself, as it would in a
    // dialog; anywhere else on the page Return moves on.
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (!button || !button->isVisible() || !button->isEnabled())
        button = m_navigation->primaryButton();
    if (button->isVisible() && button->isEnabled())
        button->click();
    else
        event->ignore();
}

void OnboardingView::showPage()
{
    OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    OnboardingViewModel& model = *current;
    QWidget* page = nullptr;
    switch (model.page()) {
    case Page::welcome:
        page = new OnboardingWelcomePage(model);
        break;
    case Page::positionAndShortcut:
        page = new OnboardingShortcutPage(model);
        break;
    case Page::voicePermissions:
        page = new OnboardingVoicePage(model);
        break;
    case Page::aiProvider: {
        auto* modelPage =
            new OnboardingModelPage(model, m_showOtherComputer, [this](bool open) { m_showOtherComputer = open; });
        connect(modelPage, &OnboardingModelPage::keyboardReleased, this, [this] {
            m_navigation->primaryButton()->setFocus(Qt::OtherFocusReason);
        });
        page = modelPage;
        break;
    }
    case Page::privacy:
        page = new OnboardingPrivacyPage(model.appState().router().privateCloudPinsConfigured());
        break;
    case Page::finish:
        page = new OnboardingFinishPage(model);
        break;
    }

    // The page fills the width, 44 points in from either side, 32 from the top and 16 from the bottom.
    auto* frame = new QWidget;
    frame->setObjectName(u"onboardingPageFrame"_s);
    frame->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(44, 32, 44, 16);
    layout->addWidget(page, 0, Qt::AlignTop);
    layout->addStretch(1);
    // The previous page goes now: its destructor ends what it started (the computer search).
    // Pages never change pages themselves, so none of its widgets is inside a signal here.
    QWidget* const previous = m_scroll->widget();
    const bool replaced = previous != nullptr;
    const bool hadKeyboard = previous && focusWidget() && previous->isAncestorOf(focusWidget());
    if (hadKeyboard)
        m_navigation->primaryButton()->setFocus(Qt::TabFocusReason);
    delete m_scroll->takeWidget();
    m_scroll->setWidget(frame);
    // The keyboard was on the page that went (Qt would pass it to the next control in the chain):
    // it is on the primary button.
    if (isVisible())
        focusPrimaryButtonUnlessFocused();
    // The keyboard stays on the bar's button, so nothing else would tell a screen reader that the
    // page changed: its title and text are said, and the page's other texts after them. The first page's are said when the window first
    // becomes active.
    if (replaced && isVisible()) {
        m_pageSaid = true;
        ScreenReaderAnnouncer::announce(this, spokenPage(*page));
    }
}
