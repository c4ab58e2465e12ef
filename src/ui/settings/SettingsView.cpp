#include "ui/settings/SettingsView.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/AbilitiesSettingsView.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsTopFade.h"
#include "ui/settings/VoiceSettingsView.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/FocusOrder.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/UnsaidEvents.h"
#include "ui/style/WindowFit.h"
#include "ui/style/WindowKeys.h"
#include "voice/TextToSpeechService.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Below this height a window whose top edge is low on the screen moves up rather than shrinking.
constexpr int minimumPlacedHeight = 320;

struct TabEntry {
    SettingsTab tab;
    const char16_t* title;
    const char16_t* symbol;
};

// The tabs in their order.
constexpr std::array<TabEntry, 5> tabEntries{{
    {SettingsTab::general, u"General", u"gearshape"},
    {SettingsTab::ai, u"AI", u"brain"},
    {SettingsTab::abilities, u"Abilities", u"wand.and.sparkles"},
    {SettingsTab::voice, u"Voice", u"waveform"},
    {SettingsTab::privacy, u"Privacy", u"hand.raised"},
}};

int indexOf(SettingsTab tab)
{
    for (std::size_t i = 0; i < tabEntries.size(); ++i) {
        if (tabEntries[i].tab == tab)
            return int(i);
    }
    return 0;
}

// A scroll area for a pane that draws no background of its own, so the form sits on the window.
QScrollArea* scrolling()
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    // The area itself is no stop of the Tab chain (it would show nothing); it scrolls to the control
    // that has the focus instead.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

void fillScrollArea(QScrollArea& area, QWidget* pane)
{
    pane->setAutoFillBackground(false);
    area.setWidget(pane);
}

}  // namespace

SettingsView::SettingsView(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_viewModel(std::make_unique<SettingsViewModel>(state))
{
    setObjectName(u"settingsView"_s);
    AccessibleControls::install();
    setWindowTitle(u"Settings"_s);
    setFixedWidth(windowWidth);
    WindowKeys::closeOnKeys(*this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    m_tabs = new QTabWidget;
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setExpanding(false);
    // The tab bar is the Tab stop; the tab widget around it would be announced as an unnamed
    // focusable container. (A focus policy set on the tab widget is passed on to its tab bar.)
    m_tabs->setFocusPolicy(Qt::NoFocus);
    m_tabs->tabBar()->setFocusPolicy(Qt::TabFocus);
    m_unsaved = SettingsSection::caption({}, true);
    m_unsaved->setObjectName(u"settingsUnsaved"_s);
    m_unsaved->setContentsMargins(16, 0, 16, 4);
    layout->addWidget(m_unsaved);
    layout->addWidget(m_tabs);
    // Settings that did not reach the disk are said once, as the sentence appears above the panes.
    connect(&state.settings(), &SettingsStore::saveFailureChanged, this, [this] {
        showSaveFailure();
        fitHeightToPane();
        ScreenReaderAnnouncer::announce(m_unsaved, m_unsaved->text());
    });
    showSaveFailure();
    // The pages' stack is no place of its own to a screen reader (Qt makes it a layered pane, said
    // at each pane): each pane below is the page the focus comes into. Only the pane shown is in it,
    // so that a screen reader never reads a pane while it is hidden and takes it for hidden after.
    if (auto* stack = m_tabs->findChild<QStackedWidget*>())
        AccessibleControls::showOnlyCurrentPage(*stack, QAccessible::Client);

    // Each pane is built the first time its tab is shown, so that opening the window costs only the
    // pane it opens with; until then its tab holds an empty scroll area.
    for (const TabEntry& entry : tabEntries) {
        QScrollArea* area = scrolling();
        // A screen reader says the pane's name when the focus comes into it from elsewhere, and only
        // its name: a page of a tabbed dialog. (A panel would be read with every text in it that is
        // tied to no control, all before the control the focus came to.)
        AccessibleControls::setRole(*area, QAccessible::PropertyPage);
        area->setAccessibleName(QString::fromUtf16(entry.title));
        m_tabs->addTab(area, QString::fromUtf16(entry.title));
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &SettingsView::placeTopFade);
    }
    m_topFade = new SettingsTopFade(this);
    // The tabs' symbols are drawn in the secondary colour of the appearance shown.
    PaletteFollow::onChange(*m_tabs, [this] {
        for (std::size_t i = 0; i < tabEntries.size(); ++i)
            m_tabs->setTabIcon(int(i), SymbolImages::icon(QString::fromUtf16(tabEntries[i].symbol),
                                                          DesignTokens::secondary(palette())));
    });

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(tabEntries.size())) {
            buildPane(index);
            m_viewModel->setSelectedTab(tabEntries[std::size_t(index)].tab);
        }
        fitHeightToPane();
        placeTopFade();
    });
    connect(m_viewModel.get(), &SettingsViewModel::selectedTabChanged, this, &SettingsView::showSelectedTab);
    // Scrolling follows the focus wherever it comes from (the tab bar, Shift+Tab, a click or a
    // mnemonic), so the control that has it is always in view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !m_tabs)
            return;
        auto* area = qobject_cast<QScrollArea*>(m_tabs->currentWidget());
        if (area && area->widget() && area->widget()->isAncestorOf(now))
            area->ensureWidgetVisible(now);
    });
    // A request made while the window is open switches the tab at once; one made while it is closed
    // waits for the next showing.
    connect(&state, &AppState::requestedSettingsTabChanged, this, [this] {
        if (isVisible())
            m_viewModel->applyRequestedTab();
    });
    // Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous pane from wherever the focus is
    // in the window (a box or a text field would keep the keys to itself), onto its first control.
    const auto paneKeys = [this](const QKeySequence& keys, int by) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, by] { switchPane(by); });
        // Qt on X11 matches Ctrl+Shift+Tab to both of its spellings, which is ambiguous to it; both
        // go back one pane.
        connect(shortcut, &QShortcut::activatedAmbiguously, this, [this, by] { switchPane(by); });
    };
    paneKeys(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    paneKeys(QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1);
    paneKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    paneKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    showSelectedTab();
    // The voices are read from the start (on a thread of their own), so that the Voice pane seldom
    // has to wait for them.
    state.tts().readVoices();
    // The pane shown first (the tab was already current, so no change was signalled for it).
    buildPane(m_tabs->currentIndex());
}

void SettingsView::buildPane(int index)
{
    auto* area = qobject_cast<QScrollArea*>(m_tabs->widget(index));
    if (!area || area->widget())
        return;
    QWidget* pane = nullptr;
    switch (tabEntries[std::size_t(index)].tab) {
    case SettingsTab::general:
        m_general = new GeneralSettingsView(
            *m_viewModel, BackdropLibrary::forFolder(BackdropLibrary::folderIn(m_state.applicationSupport())));
        pane = m_general;
        break;
    case SettingsTab::ai:
        pane = new AISettingsView(*m_viewModel);
        break;
    case SettingsTab::abilities:
        pane = new AbilitiesSettingsView(*m_viewModel);
        break;
    case SettingsTab::voice:
        pane = voicePane(m_state);
        break;
    case SettingsTab::privacy:
        pane = new PrivacySettingsView(*m_viewModel);
        break;
    }
    fillScrollArea(*area, pane);
}

GeneralSettingsView& SettingsView::generalPane()
{
    buildPane(indexOf(SettingsTab::general));
    return *m_general;
}

VoiceSettingsView* SettingsView::voicePane(AppState& state)
{
    // The speech engine may take seconds to start and list its voices: they are read on a thread of
    // their own, and the pane says so until they are there.
    TextToSpeechService& tts = state.tts();
    if (const auto& known = tts.voiceList())
        return new VoiceSettingsView(*m_viewModel, known->voices, known->engines);
    auto* pane = new VoiceSettingsView(*m_viewModel);
    connect(&tts, &TextToSpeechService::voicesRead, pane, [pane, &tts] {
        if (pane->isReadingVoices() && tts.voiceList())
            pane->showVoices(tts.voiceList()->voices, tts.voiceList()->engines);
    });
    tts.readVoices();
    return pane;
}

SettingsView::~SettingsView()
{
    // The panes hold the view model; they go before it. Focus changes while they go find no tabs.
    delete std::exchange(m_tabs, nullptr);
}

bool SettingsView::isPaneAvailable(int index) const
{
    return m_tabs->isTabEnabled(index);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_viewModel->refreshOnAppear();
    // Opened from a window that is open, it is placed anew over that window, as the first time.
    QWidget* opener = std::exchange(m_opener, nullptr).data();
    if (opener && !opener->isVisible())
        opener = nullptr;
    if (opener)
        m_placed = false;
    fitHeightToPane();
    if (!m_placed) {
        m_placed = true;
        centreOn(opener);
    }
    // Where it was left may be off the screen it opens on now (another screen, a smaller one, or the
    // same one at another scale): it comes back inside.
    WindowFit::fit(*this);
    placeTopFade();
}

bool SettingsView::focusNextPrevChild(bool next)
{
    // Parts of a pane made after it (an opened group's content, a list's rows) are put in their
    // place in the Tab order before Tab moves on.
    if (auto* area = qobject_cast<QScrollArea*>(m_tabs->currentWidget()); area && area->widget())
        FocusOrder::followTreeOrder(*area->widget());
    return QWidget::focusNextPrevChild(next);
}

void SettingsView::switchPane(int by)
{
    const int count = m_tabs->count();
    int index = m_tabs->currentIndex();
    for (int tried = 0; tried < count; ++tried) {
        index = ((index + by) % count + count) % count;
        if (m_tabs->isTabEnabled(index))
            break;
    }
    // Only where the keyboard ends is reported: the tab bar's new tab, or the page as it is shown,
    // would be read first, and the pane's name again with its first control.
    const UnsaidEvents::OneFocusReport once;
    m_tabs->setCurrentIndex(index);
    // A move by the keyboard: the focus is shown from here on, as after Tab (Qt marks the window
    // so only for the Tab key itself).
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    focusFirstControl();
}

void SettingsView::focusFirstControl()
{
    auto* area = qobject_cast<QScrollArea*>(m_tabs->currentWidget());
    QWidget* pane = area ? area->widget() : nullptr;
    if (pane) {
        FocusOrder::followTreeOrder(*pane);
        // The first stop of the window's Tab chain inside the pane that Tab would stop on.
        QWidget* candidate = pane;
        do {
            candidate = candidate->nextInFocusChain();
            if (pane->isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
                && (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
                candidate->setFocus(Qt::TabFocusReason);
                return;
            }
        } while (candidate != pane);
    }
    m_tabs->tabBar()->setFocus(Qt::TabFocusReason);
}

int SettingsView::fittedHeight(int wanted, int availableHeight, int knownFrameHeight, bool framedByWindowManager)
{
    const int frame = knownFrameHeight > 0 ? knownFrameHeight : (framedByWindowManager ? unframedAllowance : 0);
    return std::max(0, std::min(wanted, availableHeight - frame));
}

void SettingsView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The window manager framed the window after it was fitted: fit again with the real frame, from
    // where the window was put (where it is reported now may be a passing state of the framing).
    const int frame = knownFrameHeight();
    if (isVisible() && m_fittedFrame >= 0 && frame > 0 && frame != m_fittedFrame)
        fitHeightToPane(WindowFit::requestedGeometry(*this));
}

void SettingsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTopFade();
}

void SettingsView::placeTopFade()
{
    QWidget* pane = m_tabs ? m_tabs->currentWidget() : nullptr;
    if (!pane || !m_topFade)
        return;
    auto* area = qobject_cast<QScrollArea*>(pane);
    m_topFade->place(pane->mapTo(this, QPoint(0, 0)).y(), area ? area->verticalScrollBar()->value() : 0);
}

void SettingsView::showSelectedTab()
{
    m_tabs->setCurrentIndex(indexOf(m_viewModel->selectedTab()));
}

int SettingsView::knownFrameHeight() const
{
    const QMargins known = WindowFit::knownFrameMargins(*this);
    return known.top() + known.bottom();
}

void SettingsView::fitHeightToPane() { fitHeightToPane(geometry()); }

void SettingsView::showSaveFailure()
{
    const std::optional<QString>& failure = m_state.settings().saveFailure();
    m_unsaved->setText(failure ? u"Lumaret couldn't save your settings (%1). What you change now lasts only until "
                                 u"Lumaret quits: make room on the disk, and the next change saves everything."_s
                                     .arg(*failure)
                               : QString());
    m_unsaved->setVisible(failure.has_value());
}

void SettingsView::fitHeightToPane(const QRect& from)
{
    auto* area = qobject_cast<QScrollArea*>(m_tabs->currentWidget());
    const QWidget* pane = area ? area->widget() : m_tabs->currentWidget();
    if (!pane)
        return;
    const int notice = m_unsaved->isVisibleTo(this) ? m_unsaved->heightForWidth(windowWidth) + 4 : 0;
    const int wanted = std::max(pane->minimumHeight(), pane->sizeHint().height()) +
                       m_tabs->tabBar()->sizeHint().height() + 16 + notice;
    const QScreen* screen = this->screen();
    if (!screen) {
        resize(windowWidth, wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    // The title bar and borders the window system adds; none known before the window manager framed
    // the window, and then the usual frame is allowed for.
    const int knownFrame = knownFrameHeight();
    const bool managed = QGuiApplication::platformName() == u"xcb"_s;
    const QMargins margins = WindowFit::frameMargins(*this);
    const int frameHeight = knownFrame > 0 ? knownFrame : margins.top() + margins.bottom();
    m_fittedFrame = knownFrame;
    int windowHeight = fittedHeight(wanted, available.height(), knownFrame, managed);
    if (m_placed) {
        // The top edge stays; the window ends at the bottom of the screen, and the pane scrolls.
        // Only where too little room is left below does it move up, as far as it must.
        const QRect frame = from.marginsAdded(margins);
        const int room = available.bottom() + 1 - frame.top() - frameHeight;
        const int least = std::min(windowHeight, minimumPlacedHeight);
        if (windowHeight > room)
            windowHeight = std::max(room, least);
        const int top = windowHeight > room ? available.bottom() + 1 - windowHeight - frameHeight : frame.top();
        WindowFit::place(*this, QRect(frame.left(), top, frame.width(), windowHeight + frameHeight));
        return;
    }
    resize(windowWidth, windowHeight);
}

void SettingsView::setOpener(QWidget* owner)
{
    if (!isVisible())
        m_opener = owner ? owner->window() : nullptr;
}

void SettingsView::centreOn(const QWidget* owner)
{
    const QRect available = WindowFit::availableArea(owner ? *owner : *this);
    QRect frame = geometry().marginsAdded(WindowFit::frameMargins(*this));
    frame.moveCenter(owner ? owner->frameGeometry().center() : available.center());
    WindowFit::place(*this, WindowFit::fitted(frame, available));
}
