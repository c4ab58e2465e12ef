#pragma once

#include "ui/style/WindowFit.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class AppState;
class GeneralSettingsView;
class QLabel;
class QTabWidget;
class SettingsTopFade;
class SettingsViewModel;
class VoiceSettingsView;

// The settings window: five tabs (General, AI, Abilities, Voice, Privacy) over one view model that
// every pane shares for as long as the window lives, so the tab last chosen survives closing and
// opening the window. Each time it is shown it reads again what may have changed while it was
// closed (the stored key, the audio permissions, the login item, the notification permission) and
// then opens the tab the application asked for, if any; a request made while it is open switches
// the tab at once. 480 points wide; its height follows the pane shown, up to the screen's available
// height (a taller pane scrolls inside it). Opened from a window that is open (the main window), it
// opens centred on that window, each time; otherwise centred on the screen the first time and where
// it was left afterwards. When its height follows another pane its top edge stays where it is, so
// the tabs do not move under the pointer. Each pane is built the first time its tab is shown.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 480;
    // Room kept for the title bar and borders of a window manager that has not framed the window yet.
    static constexpr int unframedAllowance = WindowFit::unframedAllowance.top() + WindowFit::unframedAllowance.bottom();

    // The window's height for a pane that wants `wanted`, on a screen whose available height is
    // `availableHeight`: the frame counts, and before the window manager framed the window (a known
    // frame of 0 on a desktop with one) the usual frame is allowed for.
    static int fittedHeight(int wanted, int availableHeight, int knownFrameHeight, bool framedByWindowManager);

    explicit SettingsView(AppState& state, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsViewModel& viewModel() const { return *m_viewModel; }
    QTabWidget& tabs() const { return *m_tabs; }
    // The General pane, built now if its tab has not been shown yet.
    GeneralSettingsView& generalPane();
    SettingsTopFade& topFade() const { return *m_topFade; }
    // Whether a tab has its pane in this build; the others are shown but cannot be chosen.
    bool isPaneAvailable(int index) const;
    // The window the next opening belongs to: a window closed now opens centred on `owner` when that
    // is visible. Null: no window; an open window stays where it is either way.
    void setOpener(QWidget* owner);

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Shows the pane `by` tabs on (around the ends, past the ones that cannot be chosen) and puts the
    // focus on its first control.
    void switchPane(int by);
    void focusFirstControl();
    // Builds the pane of the tab at `index` unless it is built.
    void buildPane(int index);
    VoiceSettingsView* voicePane(AppState& state);
    void showSelectedTab();
    // Fits the height to the pane shown, from where the window is, or from `from`: where it was put.
    void fitHeightToPane();
    void fitHeightToPane(const QRect& from);
    // The height the window manager's title bar and borders add; 0 before it framed the window.
    int knownFrameHeight() const;
    // Centres the window on `owner` when that is visible, else on the screen, inside the screen.
    void centreOn(const QWidget* owner);
    void placeTopFade();
    void showSaveFailure();

    AppState& m_state;
    std::unique_ptr<SettingsViewModel> m_viewModel;
    QTabWidget* m_tabs = nullptr;
    // Says, above every pane, that changed settings could not be written.
    QLabel* m_unsaved = nullptr;
    GeneralSettingsView* m_general = nullptr;
    SettingsTopFade* m_topFade = nullptr;
    // Whether the window has been placed on the screen (on its first showing).
    bool m_placed = false;
    // The window the next opening is centred on.
    QPointer<QWidget> m_opener;
    // The frame height the last fit counted with; the window is fitted again once the real one is known.
    int m_fittedFrame = -1;
};
